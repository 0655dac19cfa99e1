/*
 * Polls the client until its status leaves RESULT_NOTHING or 60 s pass, feeding each taken block
 * to the sink. A last take after the loop collects bytes that arrived with the end.
 */
#include "ClientDrain.h"

#include <chrono>
#include <memory>

int ClientDrain::run(ZOR::CCurlClient& client, const Sink& sink)
{
    auto take = [&] {
        int length = 0;
        std::unique_ptr<char[]> block(client.takeData(&length));
        if (block && length > 0)
            sink(block.get(), static_cast<std::size_t>(length));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (client.getStatus() == RESULT_NOTHING && std::chrono::steady_clock::now() < deadline)
        if (client.waitForData() > 0)
            take();
    take();
    return client.getStatus();
}

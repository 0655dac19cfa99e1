// Runs the benchmarks, then prints each measurement as a ratio against the
// peer measured in the same run (the name given after "vs:" in its label).
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void printRatios() const
    {
        std::printf("\nRatios (time / peer time; 1.0 = as fast as the peer):\n");
        for (const auto& [name, t] : seconds_) {
            auto vs = name.find("/peer:");
            if (vs != std::string::npos)
                continue;
            std::string peer = peerOf(name);
            auto it = seconds_.find(peer);
            if (it != seconds_.end() && it->second > 0)
                std::printf("  %-60s %6.2fx  (peer %s)\n", name.c_str(), t / it->second, peer.c_str());
        }
    }

private:
    // "Intake/part:P/chunk:C" is compared with "Memcpy/part:P/chunk:C/peer:1";
    // other measurements name their peer in the table below.
    static std::string peerOf(const std::string& name)
    {
        static const std::map<std::string, std::string> peers = {
            {"GopDecode", "FFmpeg"},
            {"Reverse", "Forward"},
            {"CurlPull", "SocketRead"},
            {"CurlTarget", "SocketRead"},
        };
        static const std::string realTime = "/real_time";
        std::string base = name;
        std::string suffix;
        if (base.size() > realTime.size() && base.compare(base.size() - realTime.size(), realTime.size(), realTime) == 0) {
            base.resize(base.size() - realTime.size());
            suffix = realTime;
        }
        auto slash = base.find('/');
        auto it = peers.find(base.substr(0, slash));
        return (it == peers.end() ? std::string("Memcpy") : it->second) + base.substr(slash) + "/peer:1" + suffix;
    }
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

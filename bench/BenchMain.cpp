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
    // A measurement "Name/args" is compared with its peer "Peer/args/peer:1"
    // (each followed by the same "/iterations:N" when the count is fixed):
    // the peer named in the table below, or else whichever run carries the
    // same arguments followed by "/peer:1" ("Memcpy/...", "SocketRead/...").
    std::string peerOf(const std::string& name) const
    {
        static const std::map<std::string, std::string> peers = {
            {"GopDecode", "FFmpeg"},
            {"Reverse", "Forward"},
            {"PlaybackStart", "FFplayStart"},
            {"PlaybackTenthPicture", "FFplayTenthPicture"},
            {"PlaybackSeek", "FFplaySeek"},
            {"PlaybackCpu", "FFplayCpu"},
        };
        std::string base = name;
        std::string suffix;
        for (const std::string timing : {"/real_time", "/manual_time"})
            if (base.size() > timing.size() && base.compare(base.size() - timing.size(), timing.size(), timing) == 0) {
                base.resize(base.size() - timing.size());
                suffix = timing;
            }
        // A fixed iteration count follows the arguments in both names.
        const auto iterations = base.rfind("/iterations:");
        if (iterations != std::string::npos && iterations > 0) {
            suffix = base.substr(iterations) + suffix;
            base.resize(iterations);
        }
        auto slash = base.find('/');
        if (slash == std::string::npos)
            return std::string();
        auto it = peers.find(base.substr(0, slash));
        if (it != peers.end())
            return it->second + base.substr(slash) + "/peer:1" + suffix;
        const std::string tail = base.substr(slash) + "/peer:1" + suffix;
        for (const auto& [other, t] : seconds_)
            if (other.size() > tail.size() && other.compare(other.size() - tail.size(), tail.size(), tail) == 0 &&
                other.find('/') == other.size() - tail.size())
                return other;
        return std::string();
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

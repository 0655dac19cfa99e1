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
    // "Intake/part:P/chunk:C" is compared with the run named
    // "<peer>/part:P/chunk:C/peer:1" ("Memcpy/..."), whatever the peer's name.
    std::string peerOf(const std::string& name) const
    {
        const std::string tail = name.substr(name.find('/')) + "/peer:1";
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

// Replay driver for the fuzz targets in builds without libFuzzer: runs every file of the given folders, then a
// fixed number of seeded mutations of each (byte flips, truncations, insertions), so that CTest exercises the
// same entry point under the sanitizers on every run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Run(const std::vector<uint8_t>& input)
{
    // Copy into a buffer of exactly the input's size so that the sanitizers see any read past its end.
    std::vector<uint8_t> exact(input);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

void RunMutations(const std::vector<uint8_t>& seed, std::mt19937& rng, int nCount)
{
    for (int i = 0; i < nCount; ++i) {
        std::vector<uint8_t> m(seed);
        int nEdits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < nEdits; ++e) {
            switch (rng() % 4) {
            case 0:
                if (!m.empty()) m[rng() % m.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!m.empty()) m[rng() % m.size()] = static_cast<uint8_t>(rng());
                break;
            case 2:
                if (!m.empty()) m.resize(rng() % m.size());
                break;
            default:
                m.insert(m.begin() + static_cast<long>(m.empty() ? 0 : rng() % (m.size() + 1)),
                         static_cast<uint8_t>(rng()));
                break;
            }
        }
        Run(m);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::mt19937 rng(12345);
    size_t nFiles = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path dir(argv[i]);
        if (!std::filesystem::is_directory(dir)) {
            std::fprintf(stderr, "corpus folder not found: %s\n", argv[i]);
            return 1;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            std::vector<uint8_t> seed = ReadFile(path);
            Run(seed);
            for (size_t n = 0; n <= seed.size(); ++n) Run(std::vector<uint8_t>(seed.begin(), seed.begin() + n));
            RunMutations(seed, rng, 2000);
            ++nFiles;
        }
    }
    Run({});
    std::printf("replayed %zu corpus files with their prefixes and mutations\n", nFiles);
    return nFiles > 0 ? 0 : 1;
}

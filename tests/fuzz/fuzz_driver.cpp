// Runs a fuzz target (LLVMFuzzerTestOneInput) without libFuzzer: mutations of the seed files
// for a bounded time, from a fixed random seed so that a run can be repeated. Built with the
// asan preset, the sanitizers report what the mutations reach.
//   fuzz_<target> [--seconds N] [--seed S] SEED_FILE_OR_FOLDER...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string mutate(std::string input, std::mt19937_64& random, const std::vector<std::string>& seeds)
{
    const int steps = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < steps; ++i) {
        const size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 7) {
        case 0:  // flip a bit
            if (!input.empty()) input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8)));
            break;
        case 1:  // a byte of special value
            if (!input.empty()) input[at] = "\0\xff\x7f\x80\n\r\"<&,:;="[random() % 14];
            break;
        case 2:  // insert bytes
            input.insert(at, std::string(1 + random() % 16, static_cast<char>(random())));
            break;
        case 3:  // remove bytes
            if (!input.empty()) input.erase(at, 1 + random() % 16);
            break;
        case 4:  // cut off the end
            input.resize(at);
            break;
        case 5: {  // repeat a piece
            if (input.empty()) break;
            const size_t len = 1 + random() % std::min<size_t>(64, input.size() - at);
            input.insert(random() % input.size(), input.substr(at, len));
            break;
        }
        default: {  // splice in a piece of another seed
            const std::string& other = seeds[random() % seeds.size()];
            if (other.empty()) break;
            const size_t from = random() % other.size();
            input.insert(at, other.substr(from, 1 + random() % std::min<size_t>(256, other.size() - from)));
        }
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 3;
    uint64_t seed = 20261215;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::vector<std::filesystem::path> files;
            if (std::filesystem::is_directory(a))
                for (const auto& e : std::filesystem::directory_iterator(a)) files.push_back(e.path());
            else files.push_back(a);
            for (const auto& f : files) {
                std::ifstream in(f, std::ios::binary);
                seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    if (seeds.empty()) seeds.emplace_back();
    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    for (const auto& s : seeds) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        ++runs;
    }
    while (std::chrono::steady_clock::now() < end) {
        const std::string input = mutate(seeds[random() % seeds.size()], random, seeds);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ++runs;
    }
    std::printf("%ld inputs, no crash\n", runs);
    return 0;
}

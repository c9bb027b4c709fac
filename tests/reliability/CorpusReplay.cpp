// Runs every file of the fuzzer's corpus directories through the same
// differential check as the fuzzer, without the fuzzer: a plain program for
// the normal build. Exits non-zero at the first difference. With --calls
// first, it prints the calls each input decodes to, to read a seed by.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CallSequence.h"
#include "TestFiles.h"

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const bool printCalls = argc > 1 && std::string(argv[1]) == "--calls";
    const int first = printCalls ? 2 : 1;
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--calls] corpus-directory-or-file...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = first; i < argc; ++i) {
        if (fs::is_regular_file(argv[i])) {
            inputs.push_back(argv[i]);
            continue;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(argv[i]))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no corpus files\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        const std::string bytes = kel::test::readText(input, std::ios::binary);
        std::string calls;
        const std::string difference = kel::fuzz::runCallSequence(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &calls);
        if (printCalls)
            std::printf("%s:\n%s\n", input.string().c_str(), calls.c_str());
        if (!difference.empty()) {
            std::fprintf(stderr, "%s: library and model differ:\n%s\n", input.string().c_str(),
                         difference.c_str());
            return 1;
        }
    }
    std::printf("%zu corpus inputs replayed, library and model agree\n", inputs.size());
    return 0;
}

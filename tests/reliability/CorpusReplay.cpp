// Runs every file of the fuzzer's corpus directories through the same
// differential check as the fuzzer, without the fuzzer: a plain program for
// the normal build. Exits non-zero at the first difference.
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-directory...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
        for (const fs::directory_entry& entry : fs::directory_iterator(argv[i]))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    if (inputs.empty()) {
        std::fprintf(stderr, "no corpus files\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        const std::string bytes = kel::test::readText(input, std::ios::binary);
        const std::string difference = kel::fuzz::runCallSequence(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (!difference.empty()) {
            std::fprintf(stderr, "%s: library and model differ:\n%s\n", input.string().c_str(),
                         difference.c_str());
            return 1;
        }
    }
    std::printf("%zu corpus inputs replayed, library and model agree\n", inputs.size());
    return 0;
}

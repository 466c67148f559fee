// kh-textnorm: runs the recognition text post-processors over UTF-8 lines from stdin and writes
// one processed line per input line.
//
//   kh-textnorm [--itn] [--punct] [--prog] [--all] [--preset NAME] [--term TERM]...
//
// Without a processor option all three run, in the order the voice chain uses: inverse text
// normalisation with the merging of spelled letters, the punctuation fixer, then the
// programming-term normaliser (with the --term words as project terms).

#include "textnorm/chinese_itn.h"
#include "textnorm/programming_text.h"
#include "textnorm/punctuation_fixer.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage(const char* message) {
    if (message) std::fprintf(stderr, "kh-textnorm: %s\n", message);
    std::fprintf(stderr,
                 "usage: kh-textnorm [--itn] [--punct] [--prog] [--all] [--preset NAME] [--term TERM]...\n"
                 "presets: default, weTextLibraryDefault, weTextOfficialTest\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool itn = false, punct = false, prog = false;
    kh::ChineseITNConfig config = kh::ChineseITNConfig::defaultConfig();
    std::vector<std::string> terms;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--itn") {
            itn = true;
        } else if (arg == "--punct") {
            punct = true;
        } else if (arg == "--prog") {
            prog = true;
        } else if (arg == "--all") {
            itn = punct = prog = true;
        } else if (arg == "--preset" || arg == "--term") {
            if (i + 1 >= argc) return usage("missing value");
            const std::string value = argv[++i];
            if (arg == "--term") {
                terms.push_back(value);
                continue;
            }
            const auto preset = kh::ChineseITNConfig::preset(value);
            if (!preset) return usage("unknown preset");
            config = *preset;
        } else if (arg == "-h" || arg == "--help") {
            return usage(nullptr);
        } else {
            return usage("unknown option");
        }
    }
    if (!itn && !punct && !prog) itn = punct = prog = true;

    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string text = kh::sanitizeUtf8(line);
        if (itn && !text.empty()) text = kh::ITNPostProcessor::mergeSpelledLetters(kh::ChineseITN::normalize(text, config));
        if (punct) text = kh::RecognitionPunctuationPostProcessor::apply(text);
        if (prog) text = kh::ProgrammingTextPostProcessor::analyze(text, terms).text;
        std::cout << text << '\n';
    }
    return 0;
}

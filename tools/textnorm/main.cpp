// kh-textnorm: runs the recognition text post-processors over UTF-8 lines from stdin and writes
// one processed line per input line.
//
//   kh-textnorm [--itn] [--punct] [--prog] [--all] [--preset NAME] [--term TERM]...
//
// Without a processor option all three run, in the order the voice chain uses: inverse text
// normalisation with the merging of spelled letters, the punctuation fixer, then the
// programming-term normaliser (with the --term words as project terms). One line holds at most
// kMaxLineBytes; a longer line stops the program with an error (exit status 1) after the lines
// before it were written.

#include "textnorm/chinese_itn.h"
#include "textnorm/programming_text.h"
#include "textnorm/punctuation_fixer.h"

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

void printUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kh-textnorm [--itn] [--punct] [--prog] [--all] [--preset NAME] [--term TERM]...\n"
                 "Reads UTF-8 lines from standard input and writes each line processed.\n"
                 "presets: default, weTextLibraryDefault, weTextOfficialTest\n"
                 "limit: one line may hold at most %zu bytes (1 MiB); a longer line stops the\n"
                 "program with an error and exit status 1.\n",
                 kMaxLineBytes);
}

int usageError(const char* message) {
    std::fprintf(stderr, "kh-textnorm: %s\n", message);
    printUsage(stderr);
    return 2;
}

enum class LineRead { line, end, tooLong };

// The next line of `in` without its line feed. A last line without one still counts.
LineRead readLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = getc_unlocked(in)) != EOF) {
        if (c == '\n') return LineRead::line;
        if (line.size() == kMaxLineBytes) return LineRead::tooLong;
        line.push_back(static_cast<char>(c));
    }
    return line.empty() ? LineRead::end : LineRead::line;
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
            if (i + 1 >= argc) return usageError("missing value");
            const std::string value = argv[++i];
            if (arg == "--term") {
                terms.push_back(value);
                continue;
            }
            const auto preset = kh::ChineseITNConfig::preset(value);
            if (!preset) return usageError("unknown preset");
            config = *preset;
        } else if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        } else {
            return usageError("unknown option");
        }
    }
    if (!itn && !punct && !prog) itn = punct = prog = true;

    std::ios::sync_with_stdio(false);
    std::string line;
    std::size_t number = 0;
    while (true) {
        const LineRead read = readLine(stdin, line);
        if (read == LineRead::end) break;
        ++number;
        if (read == LineRead::tooLong) {
            std::cout.flush();
            std::fprintf(stderr, "kh-textnorm: line %zu is longer than %zu bytes; stopped\n", number,
                         kMaxLineBytes);
            return 1;
        }
        std::string text = kh::sanitizeUtf8(line);
        if (itn && !text.empty())
            text = kh::ITNPostProcessor::mergeSpelledLetters(kh::ChineseITN::normalize(text, config));
        if (punct) text = kh::RecognitionPunctuationPostProcessor::apply(text);
        if (prog) text = kh::ProgrammingTextPostProcessor::analyze(text, terms).text;
        std::cout << text << '\n';
    }
    return 0;
}

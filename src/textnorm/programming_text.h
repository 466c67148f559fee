#pragma once
// Rewrites spoken programming vocabulary into its written form: project identifiers from the
// caller's term list ("use state" -> useState), spoken file paths ("src 斜杠 main 点 ts"),
// versions ("v 一点二点三") and port numbers ("端口八零八零").

#include <string>
#include <vector>

namespace kh::ProgrammingTextPostProcessor {

struct Analysis {
    std::string text;
    // Caller terms (trimmed, as written) whose spoken form was replaced, in order of first
    // replacement, no two equal ignoring case.
    std::vector<std::string> appliedTerms;
};

// Terms, then paths, then versions, then ports. An empty text comes back with no terms.
// Invalid UTF-8 in the text or the terms is repaired (U+FFFD) first.
Analysis analyze(const std::string& text, const std::vector<std::string>& terms);

// For tests: the single steps.
std::vector<std::string> splitIdentifier(const std::string& word);
std::vector<std::string> spokenForms(const std::string& term);
std::string normalizePaths(const std::string& text);
std::string normalizeVersions(const std::string& text);
std::string normalizePorts(const std::string& text);

}  // namespace kh::ProgrammingTextPostProcessor

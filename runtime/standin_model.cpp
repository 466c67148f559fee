/*
 * Finds a set text for audio by the hash of its samples and tells loud frames from quiet ones. The
 * table is filled from a tab-separated file, and stays empty when that file can't be read. A
 * lookup trims the zeros at both ends, hashes the rest and tries the exact key, the wildcard and a
 * placeholder in turn.
 */
#include "standin_model.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

namespace standin {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TranscriptTable TranscriptTable::load(const std::string& modelDir) {
    TranscriptTable t;
    std::ifstream in(modelDir + "/transcripts.tsv");
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the "\r" of a CRLF line, which would otherwise become part of the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab);
        std::string text = line.substr(tab + 1);
        // A key given twice keeps its last text.
        if (key == "*")
            t.any = text;
        else
            t.byHash[key] = text;
    }
    return t;
}

std::vector<std::int16_t> trimZeros(const std::vector<std::int16_t>& samples) {
    std::size_t b = 0, e = samples.size();
    while (b < e && samples[b] == 0)
        ++b;
    while (e > b && samples[e - 1] == 0)
        --e;
    return {samples.begin() + static_cast<std::ptrdiff_t>(b),
            samples.begin() + static_cast<std::ptrdiff_t>(e)};
}

std::string sha256Hex(const std::vector<std::int16_t>& samples) {
    unsigned char digest[32];
    unsigned int len = 0;
    // The size is in bytes, two per sample, and the samples are hashed in the host's byte order.
    EVP_Digest(samples.data(), samples.size() * 2, digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string TranscriptTable::lookup(const std::vector<std::int16_t>& samples) const {
    const auto trimmed = trimZeros(samples);
    // Audio of nothing but zeros gives an empty text, even with a "*" entry.
    if (trimmed.empty()) return {};
    const std::string key = sha256Hex(trimmed);
    if (auto it = byHash.find(key); it != byHash.end()) return it->second;
    if (any) return *any;
    return "〔未收录音频 " + key.substr(0, 12) + "〕";
}

bool voiced(const std::int16_t* frame, int n) {
    if (n <= 0) return false;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(frame[i]) * frame[i];
    // The threshold itself counts as silence: a steady 300 is not voiced, a steady 301 is.
    return std::sqrt(sum / n) > kVoicedRms;
}

std::string onlinePiece(int index) {
    static const char* const kCycle[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
    // Index 10 starts over with "一".
    return kCycle[index % 10];
}

}  // namespace standin

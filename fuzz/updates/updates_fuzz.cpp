// Fuzzes what the update host and the stick send: the compatibility manifest through both
// decoders (with the path and digest rules and versions of what decodes), and the stick's INFO and
// STATUS frames and BEGIN fragments. The first byte picks the decoder; the rest is its input.
// Properties: no crash, and every frame that decodes encodes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "updates/tonewand_ota_protocol.h"
#include "updates/update_manifest.h"

namespace {

using namespace kh;

void checkManifest(std::string_view text) {
    const auto fw = decodeTonewandCompatibilityManifest(text);
    if (fw.value) {
        for (const auto& [key, entry] : fw.value->firmware) {
            const auto again = AppVersion::parse(entry.latest.description());
            if (!again || !(*again == entry.latest)) __builtin_trap();
            (void)TonewandFirmwareRelease::isFirmwarePath(entry.flashURL);
            if (entry.ota) {
                (void)TonewandFirmwareRelease::isFirmwarePath(entry.ota->url);
                (void)TonewandFirmwareRelease::isFirmwarePath(entry.ota->signatureURL);
                (void)TonewandFirmwareRelease::isLowercaseSHA256(entry.ota->sha256);
            }
        }
    } else if (fw.error.debugDescription.empty()) {
        __builtin_trap();
    }
    const auto app = decodeAppUpdateManifest(text);
    if (app.value) {
        const auto again = AppVersion::parse(app.value->app.latest.description());
        if (!again || !(*again == app.value->app.latest)) __builtin_trap();
    }
}

void checkFrames(const std::vector<std::uint8_t>& value) {
    const auto info = TonewandOTAProtocol::decodeInfo(value);
    if (const auto* i = std::get_if<TonewandOTAInfo>(&info))
        if (TonewandOTAProtocol::encodeInfo(*i) != value) __builtin_trap();
    const auto status = TonewandOTAProtocol::decodeStatus(value);
    if (const auto* s = std::get_if<TonewandOTAStatus>(&status))
        if (TonewandOTAProtocol::encodeStatus(*s) != value) __builtin_trap();
    const auto begin = TonewandOTAProtocol::decodeBegin(value);
    if (const auto* b = std::get_if<TonewandOTABegin>(&begin)) {
        const auto encoded = TonewandOTAProtocol::encodeBegin(*b);
        if (!std::holds_alternative<OtaBytes>(encoded) || std::get<OtaBytes>(encoded) != value)
            __builtin_trap();
        // Cut into fragments at a write limit taken from the frame, and put together again.
        const std::size_t limit = 7 + value[1] % 200;
        const auto frags = TonewandOTAProtocol::encodeBeginFragments(*b, limit);
        if (!std::holds_alternative<std::vector<OtaBytes>>(frags)) __builtin_trap();
        TonewandOTABeginAssembler assembler;
        auto outcome = TonewandOTABeginAssembler::Outcome::invalid;
        for (const auto& f : std::get<std::vector<OtaBytes>>(frags)) {
            if (f.size() > limit) __builtin_trap();
            outcome = assembler.add(f);
        }
        if (outcome != TonewandOTABeginAssembler::Outcome::complete || assembler.frame() != value)
            __builtin_trap();
    }
    // Any sequence of values through the assembler, as the stick would receive them.
    TonewandOTABeginAssembler assembler;
    std::size_t i = 0;
    while (i < value.size()) {
        const std::size_t n = std::min<std::size_t>(value[i] % 32 + 1, value.size() - i);
        (void)assembler.add(std::vector<std::uint8_t>(value.begin() + static_cast<std::ptrdiff_t>(i),
                                                      value.begin() + static_cast<std::ptrdiff_t>(i + n)));
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::uint8_t> rest(data + 1, data + size);
    if (data[0] % 2 == 0)
        checkManifest(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        checkFrames(rest);
    return 0;
}

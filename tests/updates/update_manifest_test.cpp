/*
 * Checks the decoding of one JSON compatibility document by two independent readers, one for the
 * application part and one for the firmware table. Each returns an optional value with an error
 * beside it, and looks only at its own part, so damage in one leaves the other usable. Most cases
 * start from a good document and change a single field. Decoding checks types and ranges; whether
 * a firmware path or digest is acceptable is decided by separate predicates, tested at the end.
 */
#include "updates/update_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kh {
namespace {

using nlohmann::json;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Returns a new object on every call, so a test can edit its entry without touching another test's
// data.
json goodEntry() {
    return {{"latest", "1.4.0"},
            {"protocol", 5},
            {"min_app", "1.0"},
            {"hardware_revision", 14},
            {"flash_url", "https://example.invalid/flash"},
            {"ota",
             {{"url", "/firmware/tonewand/v14/Tonewand-1.4.0.bin"},
              {"size", 1048576},
              {"sha256", kDigest},
              {"signature_url", "/firmware/tonewand/v14/Tonewand-1.4.0.sig"}}}};
}

// The "extra" member is known to neither reader, and both must still accept the document.
json goodDocument() {
    return {
        {"schema", 1},
        {"app", {{"latest", "2.1.0"}, {"min_supported", "1.0"}, {"download_url", "/releases/KH-2.1.0.dmg"}}},
        {"firmware", {{"tonewand-v14", goodEntry()}}},
        {"extra", {{"ignored", true}}}};
}

TEST(ManifestTest, BothRoadsReadAGoodDocument) {
    const std::string text = goodDocument().dump();
    const auto app = decodeAppUpdateManifest(text);
    ASSERT_TRUE(app.value) << app.error.debugDescription;
    EXPECT_EQ(app.value->schema, 1);
    EXPECT_EQ(app.value->app.latest.description(), "2.1.0");
    EXPECT_EQ(app.value->app.minSupported.description(), "1.0");
    EXPECT_EQ(app.value->app.downloadURL, "/releases/KH-2.1.0.dmg");

    const auto fw = decodeTonewandCompatibilityManifest(text);
    ASSERT_TRUE(fw.value) << fw.error.debugDescription;
    const auto& entry = fw.value->firmware.at(kTonewandFirmwareEntryKey);
    EXPECT_EQ(entry.latest.description(), "1.4.0");
    EXPECT_EQ(entry.protocolVersion, 5);
    EXPECT_EQ(entry.hardwareRevision, 14);
    EXPECT_EQ(entry.minApp.description(), "1.0");
    EXPECT_EQ(entry.flashURL, "https://example.invalid/flash");
    ASSERT_TRUE(entry.ota);
    EXPECT_EQ(entry.ota->size, 1048576);
    EXPECT_EQ(entry.ota->sha256, kDigest);
    EXPECT_EQ(entry.ota->signatureURL, "/firmware/tonewand/v14/Tonewand-1.4.0.sig");
}

TEST(ManifestTest, EachRoadIgnoresTheOthersPart) {
    // A pre-release "latest" breaks the application road only.
    json doc = goodDocument();
    doc["app"]["latest"] = "1.3.0-rc1";
    const auto app = decodeAppUpdateManifest(doc.dump());
    EXPECT_FALSE(app.value);
    // The debug text names the rejected value, while the description stays the fixed format
    // message whatever the cause.
    EXPECT_NE(app.error.debugDescription.find("Invalid app version: 1.3.0-rc1"), std::string::npos)
        << app.error.debugDescription;
    EXPECT_EQ(app.error.description, kManifestFormatErrorText);
    EXPECT_TRUE(decodeTonewandCompatibilityManifest(doc.dump()).value);

    // A broken firmware table (or none at all) breaks the firmware road only; "schema" 2 is the
    // application road's business.
    doc = goodDocument();
    doc["schema"] = 2;
    doc["firmware"] = "none";
    EXPECT_FALSE(decodeTonewandCompatibilityManifest(doc.dump()).value);
    // The application reader reports schema 2 as it stands and does not refuse it; judging the
    // number is left to the caller.
    const auto app2 = decodeAppUpdateManifest(doc.dump());
    ASSERT_TRUE(app2.value);
    EXPECT_EQ(app2.value->schema, 2);
    doc.erase("firmware");
    EXPECT_FALSE(decodeTonewandCompatibilityManifest(doc.dump()).value);
    doc = goodDocument();
    // With "app" and "schema" both gone the firmware reader still succeeds, so it requires
    // neither.
    doc.erase("app");
    doc.erase("schema");
    EXPECT_TRUE(decodeTonewandCompatibilityManifest(doc.dump()).value);
    EXPECT_FALSE(decodeAppUpdateManifest(doc.dump()).value);
}

TEST(ManifestTest, FirmwareEntryRules) {
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        bool decodes;
    };
    // Hardware revision and protocol must fit 0 to 255: 255 passes, while 256, 300 and -1 fail.
    // The size must be a whole number within a signed 64-bit range, so 2.0 passes, 1.5 fails and
    // 18446744073709551615 (2^64 - 1) is too large. A missing or null "ota" means no wireless
    // image and is fine, but an "ota" that is present must be a complete object.
    const Case cases[] = {
        {"unchanged", [](json&) {}, true},
        {"ota absent", [](json& e) { e.erase("ota"); }, true},
        {"ota null", [](json& e) { e["ota"] = nullptr; }, true},
        {"size 1.5", [](json& e) { e["ota"]["size"] = 1.5; }, false},
        {"size 2.0 is an integer", [](json& e) { e["ota"]["size"] = 2.0; }, true},
        {"size 0 decodes (the check rejects it)", [](json& e) { e["ota"]["size"] = 0; }, true},
        {"size -1 decodes", [](json& e) { e["ota"]["size"] = -1; }, true},
        {"size beyond int64", [](json& e) { e["ota"]["size"] = 18446744073709551615ull; }, false},
        {"size as text", [](json& e) { e["ota"]["size"] = "10"; }, false},
        {"hardware 300", [](json& e) { e["hardware_revision"] = 300; }, false},
        {"hardware -1", [](json& e) { e["hardware_revision"] = -1; }, false},
        {"protocol 255", [](json& e) { e["protocol"] = 255; }, true},
        {"protocol 256", [](json& e) { e["protocol"] = 256; }, false},
        {"protocol null", [](json& e) { e["protocol"] = nullptr; }, false},
        {"min_app missing", [](json& e) { e.erase("min_app"); }, false},
        {"latest as number", [](json& e) { e["latest"] = 1.4; }, false},
        {"latest as array",
         [](json& e) {
             e["latest"] = json::array({1, 4});
         },
         false},
        {"flash_url missing", [](json& e) { e.erase("flash_url"); }, false},
        {"flash_url not a URL", [](json& e) { e["flash_url"] = "http://exa mple/"; }, false},
        {"flash_url empty", [](json& e) { e["flash_url"] = ""; }, false},
        {"sha256 any text", [](json& e) { e["ota"]["sha256"] = "NOT HEX"; }, true},
        {"url outside the firmware folder still decodes", [](json& e) { e["ota"]["url"] = "/x"; }, true},
        {"signature_url missing", [](json& e) { e["ota"].erase("signature_url"); }, false},
        {"ota an array", [](json& e) { e["ota"] = json::array(); }, false},
        {"unknown keys",
         [](json& e) {
             // A list of pairs that begin with text becomes a JSON object, here {"x": 1}.
             e["new"] = {{"x", 1}};
         },
         true},
    };
    for (const auto& c : cases) {
        json doc = goodDocument();
        // The subscripts return a reference into doc, so the edit changes the document that is
        // dumped next.
        c.edit(doc["firmware"]["tonewand-v14"]);
        const auto r = decodeTonewandCompatibilityManifest(doc.dump());
        EXPECT_EQ(r.value.has_value(), c.decodes) << c.what << ": " << r.error.debugDescription;
    }
}

TEST(ManifestTest, OneBadEntryAnywhereSpoilsTheWholeTable) {
    json doc = goodDocument();
    json other = goodEntry();
    // The revision is out of range in the second entry only; the entry under the usual key remains
    // good. The table still fails as a whole, and the error names the key that caused it.
    other["hardware_revision"] = 300;
    doc["firmware"]["tonewand-v15"] = other;
    const auto r = decodeTonewandCompatibilityManifest(doc.dump());
    EXPECT_FALSE(r.value);
    EXPECT_NE(r.error.debugDescription.find("tonewand-v15"), std::string::npos);
}

TEST(ManifestTest, DocumentsThatAreNotManifests) {
    // Besides broken JSON this covers valid JSON whose top level is not an object, and a complete
    // object followed by more text, which must not be accepted for its good beginning.
    for (const std::string text : {"", "[]", "null", "{", "{\"firmware\": {}} trailing", "\"x\""}) {
        EXPECT_FALSE(decodeTonewandCompatibilityManifest(text).value) << text;
        EXPECT_FALSE(decodeAppUpdateManifest(text).value) << text;
    }
    // An empty table decodes, so success does not promise that a given key is present; look the
    // entry up before using it.
    EXPECT_TRUE(decodeTonewandCompatibilityManifest(R"({"firmware": {}})").value);
    EXPECT_FALSE(decodeAppUpdateManifest(R"({"schema": 1.5, "app": {}})").value);
}

TEST(ManifestTest, VersionsEncodeAsDottedText) {
    // Numbers are stored, not the text they came from: the plus sign and the leading zero are
    // lost, and the result includes its JSON quotes.
    EXPECT_EQ(encodeAppVersionJson(*AppVersion::parse("+01.2.0")), "\"1.2.0\"");
}

TEST(ManifestTest, FirmwarePathRule) {
    struct Case {
        const char* url;
        bool ok;
    };
    // A path must lie below /firmware/tonewand/, with the final slash part of the prefix, or
    // "tonewandx" would match. Dot segments are refused in plain and percent-encoded form, as are
    // the encoded slash in "..%2fx" and a backslash, since decoding could turn them into a step
    // upwards. Other escapes such as %20 are fine. A text starting with "//" names a host under
    // URL rules, so it is not a plain path.
    const Case cases[] = {
        {"/firmware/tonewand/a.bin", true},
        {"/firmware/tonewand/v14/1.4.0/a.bin", true},
        {"/firmware/tonewand/a%20b.bin", true},
        {"/firmware/tonewand/../x.bin", false},
        {"/firmware/tonewand/v14/../../x", false},
        {"/firmware/tonewand/./a.bin", false},
        {"/firmware/tonewand/%2e%2e/x.bin", false},
        {"/firmware/tonewand/%2E%2E/x.bin", false},
        {"/firmware/tonewand/..%2fx.bin", false},
        {"/firmware/tonewand/.%2e/x.bin", false},
        {"/firmware/tonewand/..\\x.bin", false},
        {"/firmware/tonewand/a.bin?x=1", false},
        {"/firmware/tonewand/a.bin#frag", false},
        {"/firmware/other/a.bin", false},
        {"/firmware/tonewandx/a.bin", false},
        {"/firmware/tonewand", false},
        {"firmware/tonewand/a.bin", false},
        {"https://updates.example.com/firmware/tonewand/a.bin", false},
        {"//updates.example.com/firmware/tonewand/a.bin", false},
        {"file:/firmware/tonewand/a.bin", false},
        {"", false},
        {"/firmware/tonewand/a b.bin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TonewandFirmwareRelease::isFirmwarePath(c.url), c.ok) << c.url;
}

TEST(ManifestTest, DigestForm) {
    EXPECT_TRUE(TonewandFirmwareRelease::isLowercaseSHA256(kDigest));
    std::string upper = kDigest;
    // Index 10 holds 'a', so the altered digest has the same hexadecimal value and differs in case
    // alone. The next checks use 63 and 65 characters, then 64 that are not hexadecimal.
    upper[10] = 'A';
    EXPECT_FALSE(TonewandFirmwareRelease::isLowercaseSHA256(upper));
    EXPECT_FALSE(TonewandFirmwareRelease::isLowercaseSHA256(kDigest.substr(1)));
    EXPECT_FALSE(TonewandFirmwareRelease::isLowercaseSHA256(kDigest + "a"));
    EXPECT_FALSE(TonewandFirmwareRelease::isLowercaseSHA256(std::string(64, 'g')));
    EXPECT_FALSE(TonewandFirmwareRelease::isLowercaseSHA256(""));
}

}  // namespace
}  // namespace kh

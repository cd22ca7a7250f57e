/*
 * Checks which service and web origins the info properties accept, and how the info file is loaded
 * and read. A table of JSON objects pairs each one with the expected origins, or with a refusal,
 * which shows up as an InfoPropertiesError. A file on disk is checked for being a JSON object, and
 * typed reads return nothing for a value of the wrong type.
 */
#include "Nuvel/platform/system/InfoProperties.hpp"
#include "tests/support/TempDir.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace nuvel;

namespace {

TEST(InfoProperties, OriginsAreTakenOnlyWhenTheyAreSecureOriginsOrThisMachine) {
    // An empty expectation means that reading the origin must throw.
    struct Case {
        const char* json;
        std::optional<std::string> service; // none: refused
        std::optional<std::string> web;
    };
    const Case cases[] = {
        {R"({"NuvelServiceOrigin": "https://api.nuvel.example"})", "https://api.nuvel.example",
         "https://api.nuvel.example"},
        {R"({"NuvelServiceOrigin": "https://api.nuvel.example/", "NuvelWebOrigin": "https://nuvel.example:8443"})",
         "https://api.nuvel.example", "https://nuvel.example:8443"},
        {R"({"NuvelServiceOrigin": "http://127.0.0.1:41234", "NuvelWebOrigin": ""})",
         "http://127.0.0.1:41234", "http://127.0.0.1:41234"},
        {R"({"NuvelServiceOrigin": "http://localhost:8080"})", "http://localhost:8080",
         "http://localhost:8080"},
        {R"({"NuvelServiceOrigin": "http://api.nuvel.example"})", std::nullopt, std::nullopt},
        {R"({"NuvelServiceOrigin": "https://api.nuvel.example/v1"})", std::nullopt, std::nullopt},
        {R"({"NuvelServiceOrigin": "https://user@api.nuvel.example"})", std::nullopt, std::nullopt},
        {R"({"NuvelServiceOrigin": "ftp://api.nuvel.example"})", std::nullopt, std::nullopt},
        {R"({"NuvelServiceOrigin": ""})", std::nullopt, std::nullopt},
        {R"({"NuvelServiceOrigin": 7})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"({"NuvelServiceOrigin": "https://a.example", "NuvelWebOrigin": "http://b.example"})",
         "https://a.example", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Each case parses its own JSON text into a fresh properties object.
        const InfoProperties info(json::parse(std::string_view(c.json)));
        if (c.service) {
            EXPECT_EQ(info.serviceOrigin(), *c.service);
        } else {
            EXPECT_THROW(info.serviceOrigin(), InfoPropertiesError);
        }
        if (c.web) {
            EXPECT_EQ(info.webOrigin(), *c.web);
        } else {
            EXPECT_THROW(info.webOrigin(), InfoPropertiesError);
        }
    }
}

TEST(InfoProperties, TheFileMustBeAJsonObjectAndTypedReadsIgnoreOtherTypes) {
    test::TempDir folder("info");
    const auto file = folder / "Info.json";
    EXPECT_THROW(InfoProperties::load(file), InfoPropertiesError) << "missing";
    for (const char* text : {"not json", "[1, 2]", "\"text\""}) {
        // Each write truncates the file, and the temporary stream closes at the end of the
        // statement, so `load` sees only this text.
        std::ofstream(file) << text;
        EXPECT_THROW(InfoProperties::load(file), InfoPropertiesError) << text;
    }
    std::ofstream(file) << R"({"SUFeedURL": "https://u.example/feed", "SURequireSignedFeed": true,
                               "SUAutomaticallyUpdate": "NO", "NuvelEnableUpdates": true})";
    const InfoProperties info = InfoProperties::load(file);
    EXPECT_EQ(info.string("SUFeedURL"), "https://u.example/feed");
    EXPECT_EQ(info.boolean("SURequireSignedFeed"), true);
    // A typed read of a value with another type gives none instead of throwing.
    EXPECT_EQ(info.boolean("SUAutomaticallyUpdate"), std::nullopt) << "a string is not a Boolean";
    EXPECT_EQ(info.string("NuvelEnableUpdates"), std::nullopt) << "a Boolean is not a string";
    // A key that is not present also gives none.
    EXPECT_EQ(info.string("SUPublicEDKey"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(InfoProperties::executableFolder()));
}

} // namespace

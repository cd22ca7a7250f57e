/*
 * Tests NativeBootstrap, the decoded bootstrap contract. A JSON fixture is parsed with fromJson,
 * checked field by field, then encoded and decoded back. Copies of it are then changed to show
 * which keys and types decoding refuses with json::JsonError, and which values validate refuses
 * with RecordingError::Code::invalidTransport. Each test parses the fixture anew or copies a
 * decoded value, so a change made in one case never reaches another. Rule breaks are made on
 * values that have already been decoded and are checked by calling validate.
 */
#include "NuvelKit/service/NativeBootstrap.hpp"
#include "NuvelKit/store/RecordingError.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace nuvel {
namespace {

// A contract that passes validation for "acc_1". The selected id "ws_team" is listed in workspaces
// and matches the described workspace. part_bytes 8388608 (8 MiB) is under the 64 MiB cap.
// max_source_bytes 4294967296 needs more than 32 bits. unknown_member checks that an unrecognised
// key decodes without error. offline_access_seconds has a fraction, so it must decode as a double.
const char* const contractText = R"({
  "contract_version": 1,
  "account": {"id": "acc_1", "email": "ada@example.com", "name": "Ada"},
  "default_workspace_id": "ws_personal",
  "selected_workspace_id": "ws_team",
  "workspaces": [
    {"id": "ws_personal", "kind": "personal", "name": "Personal", "role": "owner", "seat": true},
    {"id": "ws_team", "kind": "team", "name": "Team", "role": "member", "seat": false}
  ],
  "workspace": {"id": "ws_team", "kind": "team", "name": "Team", "role": "member", "seat": false,
                "can_upload": true, "hard_max_meeting_seconds": 14400},
  "limits": {"part_bytes": 8388608, "max_parts": 512, "max_source_bytes": 4294967296,
             "upload_expires_seconds": 86400, "heartbeat_seconds": 30, "offline_access_seconds": 3600.5},
  "capabilities": {"create_idempotency": true, "upload_reconciliation": true, "upload_heartbeat": false,
                   "commit_reconciliation": true, "native_library": true, "notepad_sync": false},
  "unknown_member": {"ignored": true}
})";

// Parses anew on each call, so callers may change the returned value without touching other cases.
json::Value contractJson() {
    return json::parse(contractText);
}

// True only when validate throws a RecordingError whose code is invalidTransport. A normal return,
// or a RecordingError with another code, gives false. Other exception types propagate and fail the
// calling test.
bool invalidTransport(const NativeBootstrap& contract, const std::string& account = "acc_1") {
    try {
        contract.validate(account);
    } catch (const RecordingError& e) {
        return e.code() == RecordingError::Code::invalidTransport;
    }
    return false;
}

TEST(NativeBootstrap, DecodesEveryField) {
    NativeBootstrap b = NativeBootstrap::fromJson(contractJson());
    EXPECT_EQ(b.contractVersion, 1);
    EXPECT_EQ(b.account, (DeviceAccount{"acc_1", "ada@example.com", "Ada"}));
    EXPECT_EQ(b.defaultWorkspaceID, "ws_personal");
    EXPECT_EQ(b.selectedWorkspaceID, "ws_team");
    ASSERT_EQ(b.workspaces.size(), 2u);
    EXPECT_EQ(b.workspaces[0], (NativeWorkspace{"ws_personal", "personal", "Personal", "owner", true}));
    EXPECT_EQ(b.workspace.id, "ws_team");
    EXPECT_TRUE(b.workspace.canUpload);
    EXPECT_EQ(b.workspace.hardMaxMeetingSeconds, 14400.0);
    // The brace order follows the fixture's key order: part_bytes, max_parts, max_source_bytes,
    // upload_expires_seconds, heartbeat_seconds, offline_access_seconds.
    EXPECT_EQ(b.limits, (NativeLimits{8388608, 512, 4294967296, 86400, 30, 3600.5}));
    // The flags are in fixture order: create_idempotency, upload_reconciliation, upload_heartbeat,
    // commit_reconciliation, native_library, notepad_sync.
    EXPECT_EQ(b.capabilities, (NativeCapabilities{true, true, false, true, true, false}));
    EXPECT_NO_THROW(b.validate("acc_1"));
}

TEST(NativeBootstrap, EncodesAndDecodesBackFieldForField) {
    NativeBootstrap b = NativeBootstrap::fromJson(contractJson());
    std::string encoded = b.encode();
    // Comparing the re-encoded text with the first encoding shows that decode then encode loses
    // nothing, without the test depending on key order or spacing.
    EXPECT_EQ(NativeBootstrap::decode(encoded).encode(), encoded);
    // The unknown member is dropped at decode and does not come back out of encode.
    EXPECT_EQ(encoded.find("unknown_member"), std::string::npos);

    json::Value v = contractJson();
    // With notepad_sync removed and offline_access_seconds set to null, both optional members
    // decode to an empty or false value instead of throwing.
    v["capabilities"].erase("notepad_sync");
    v["limits"]["offline_access_seconds"] = nullptr;
    NativeBootstrap bare = NativeBootstrap::fromJson(v);
    EXPECT_FALSE(bare.capabilities.notepadSync);
    EXPECT_FALSE(bare.limits.offlineAccessSeconds);
    std::string bareText = bare.encode();
    // Empty optional members are left out of the encoded text rather than written as null. The
    // round trip below still holds for this bare form.
    EXPECT_EQ(bareText.find("notepad_sync"), std::string::npos);
    EXPECT_EQ(bareText.find("offline_access_seconds"), std::string::npos);
    NativeBootstrap back = NativeBootstrap::decode(bareText);
    EXPECT_FALSE(back.capabilities.notepadSync);
    EXPECT_FALSE(back.limits.offlineAccessSeconds);
    EXPECT_EQ(back.encode(), bareText);
}

TEST(NativeBootstrap, EveryRequiredKeyIsRequired) {
    // Each object's required keys ("": the top level).
    const std::vector<std::pair<const char*, std::vector<const char*>>> required = {
        {"",
         {"contract_version", "account", "default_workspace_id", "selected_workspace_id", "workspaces",
          "workspace", "limits", "capabilities"}},
        {"workspace", {"id", "kind", "name", "role", "seat", "can_upload", "hard_max_meeting_seconds"}},
        {"limits",
         {"part_bytes", "max_parts", "max_source_bytes", "upload_expires_seconds", "heartbeat_seconds"}},
        {"capabilities",
         {"create_idempotency", "upload_reconciliation", "upload_heartbeat", "commit_reconciliation",
          "native_library"}},
        {"account", {"id", "email"}}};
    for (const auto& [object, keys] : required) {
        for (const char* key : keys) {
            for (bool asNull : {false, true}) {
                json::Value v = contractJson();
                // An empty name stands for the top level, where the holder is the document itself;
                // any other name selects that nested object.
                json::Value& holder = *object ? v[object] : v;
                // Both removing a key and setting it to null must throw, so null never counts as
                // absent for a required key. This differs from offline_access_seconds above.
                if (asNull)
                    holder[key] = nullptr;
                else
                    holder.erase(key);
                EXPECT_THROW(NativeBootstrap::fromJson(v), json::JsonError) << object << "." << key;
            }
        }
    }
    // Listed workspaces require only these five keys; can_upload and hard_max_meeting_seconds are
    // required only on the described workspace. The second entry is the one changed.
    for (const char* key : {"id", "kind", "name", "role", "seat"}) {
        json::Value v = contractJson();
        v["workspaces"][1].erase(key);
        EXPECT_THROW(NativeBootstrap::fromJson(v), json::JsonError) << "workspaces[1]." << key;
    }
}

TEST(NativeBootstrap, DecodingIsStrictAboutTypes) {
    struct Case {
        std::function<void(json::Value&)> change;
        const char* what;
    };
    // Each case breaks one type. 9.3e18 is past the int64 maximum of about 9.22e18.
    // 18446744073709551615 is the largest unsigned 64-bit value, which is also outside int64.
    // Fractions, Bools and strings are refused where an integer is expected.
    const Case cases[] = {
        {[](json::Value& v) { v["workspace"]["seat"] = 1; }, "Bool given as a number"},
        {[](json::Value& v) { v["workspace"]["can_upload"] = "true"; }, "Bool given as a string"},
        {[](json::Value& v) { v["capabilities"]["native_library"] = 0; }, "flag given as a number"},
        {[](json::Value& v) { v["capabilities"]["notepad_sync"] = 1; }, "optional flag given as a number"},
        {[](json::Value& v) { v["limits"]["part_bytes"] = 1024.5; }, "Int given as a fraction"},
        {[](json::Value& v) { v["contract_version"] = 1.5; }, "version given as a fraction"},
        {[](json::Value& v) { v["contract_version"] = true; }, "Int given as a Bool"},
        {[](json::Value& v) { v["contract_version"] = "1"; }, "Int given as a string"},
        {[](json::Value& v) { v["limits"]["max_source_bytes"] = 9.3e18; }, "Int64 out of range"},
        {[](json::Value& v) { v["limits"]["max_parts"] = 18446744073709551615u; },
         "Int above the 64-bit range"},
        {[](json::Value& v) { v["workspace"]["hard_max_meeting_seconds"] = "3600"; },
         "Double given as a string"},
        {[](json::Value& v) { v["workspace"]["hard_max_meeting_seconds"] = false; },
         "Double given as a Bool"},
        {[](json::Value& v) { v["limits"]["offline_access_seconds"] = "600"; },
         "optional Double as a string"},
        {[](json::Value& v) { v["workspaces"] = json::Value::object(); }, "list given as an object"},
        {[](json::Value& v) { v["workspaces"][0] = "ws_personal"; }, "workspace given as a string"},
        {[](json::Value& v) { v["account"]["name"] = 5; }, "account name given as a number"},
        {[](json::Value& v) { v["limits"] = json::Value::array(); }, "limits given as an array"},
        {[](json::Value& v) { v["selected_workspace_id"] = 7; }, "id given as a number"},
    };
    // Each case changes a fresh parse, so exactly one fault is present when fromJson is called.
    for (const Case& c : cases) {
        json::Value v = contractJson();
        c.change(v);
        EXPECT_THROW(NativeBootstrap::fromJson(v), json::JsonError) << c.what;
    }
    // Whole numbers written with a fraction part are whole numbers; integers are Doubles.
    json::Value v = contractJson();
    // 1024.0 has no fractional part, so it is accepted where an integer is expected. The integer
    // 60 below is accepted where a double is expected.
    v["limits"]["part_bytes"] = 1024.0;
    v["workspace"]["hard_max_meeting_seconds"] = 60;
    NativeBootstrap b = NativeBootstrap::fromJson(v);
    EXPECT_EQ(b.limits.partBytes, 1024);
    EXPECT_EQ(b.workspace.hardMaxMeetingSeconds, 60.0);
    // Malformed text and a top level that is not an object both throw from decode.
    EXPECT_THROW(NativeBootstrap::decode("{"), json::JsonError);
    EXPECT_THROW(NativeBootstrap::decode("[]"), json::JsonError);
}

TEST(NativeBootstrap, ValidationRulesInOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Rule {
        const char* name;
        std::function<void(NativeBootstrap&)> breakIt;
    };
    // Each entry breaks one rule. Versions 2 and 0 both fail, so only version 1 passes. The
    // account comparison is case-sensitive. 67108865 is one byte over 64 MiB (67108864). The
    // recording time must be finite and above zero, so NaN and infinity fail along with 0 and -1.
    const Rule rules[] = {
        {"version 2", [](NativeBootstrap& b) { b.contractVersion = 2; }},
        {"version 0", [](NativeBootstrap& b) { b.contractVersion = 0; }},
        {"another account", [](NativeBootstrap& b) { b.account.id = "acc_2"; }},
        {"account id differs in case", [](NativeBootstrap& b) { b.account.id = "ACC_1"; }},
        {"selected is not the described workspace",
         [](NativeBootstrap& b) { b.workspace.id = "ws_personal"; }},
        {"selected workspace not listed", [](NativeBootstrap& b) { b.workspaces.pop_back(); }},
        {"no workspaces", [](NativeBootstrap& b) { b.workspaces.clear(); }},
        {"part size 0", [](NativeBootstrap& b) { b.limits.partBytes = 0; }},
        {"negative part size", [](NativeBootstrap& b) { b.limits.partBytes = -1; }},
        {"part size above 64 MiB", [](NativeBootstrap& b) { b.limits.partBytes = 67108865; }},
        {"no parts", [](NativeBootstrap& b) { b.limits.maxParts = 0; }},
        {"negative parts", [](NativeBootstrap& b) { b.limits.maxParts = -4; }},
        {"no source bytes", [](NativeBootstrap& b) { b.limits.maxSourceBytes = 0; }},
        {"no recording time", [](NativeBootstrap& b) { b.workspace.hardMaxMeetingSeconds = 0; }},
        {"negative recording time", [](NativeBootstrap& b) { b.workspace.hardMaxMeetingSeconds = -1; }},
        {"infinite recording time", [inf](NativeBootstrap& b) { b.workspace.hardMaxMeetingSeconds = inf; }},
        {"NaN recording time", [](NativeBootstrap& b) { b.workspace.hardMaxMeetingSeconds = std::nan(""); }},
    };
    const NativeBootstrap good = NativeBootstrap::fromJson(contractJson());
    for (const Rule& rule : rules) {
        // Each rule works on its own copy of the good contract, so only that one rule is broken.
        NativeBootstrap b = good;
        rule.breakIt(b);
        EXPECT_TRUE(invalidTransport(b)) << rule.name;
    }
    // The contract is unchanged here; the expected account passed in differs from "acc_1",
    // including the empty string.
    EXPECT_TRUE(invalidTransport(good, "acc_2"));
    EXPECT_TRUE(invalidTransport(good, ""));
}

TEST(NativeBootstrap, ValidationBoundariesAndCarriedFields) {
    const NativeBootstrap good = NativeBootstrap::fromJson(contractJson());
    // Boundary values are inclusive: part size 1 and 67108864, one part, one source byte. The
    // cases after these change fields that validate accepts whatever their value.
    const std::function<void(NativeBootstrap&)> accepted[] = {
        [](NativeBootstrap& b) { b.limits.partBytes = 1; },
        [](NativeBootstrap& b) { b.limits.partBytes = 67108864; },
        [](NativeBootstrap& b) { b.limits.maxParts = 1; },
        [](NativeBootstrap& b) { b.limits.maxSourceBytes = 1; },
        [](NativeBootstrap& b) {
            // The smallest positive double passes, so any finite recording time above zero is
            // accepted.
            b.workspace.hardMaxMeetingSeconds = std::numeric_limits<double>::denorm_min();
        },
        // Carried, never validated.
        [](NativeBootstrap& b) { b.defaultWorkspaceID = "ws_nowhere"; },
        [](NativeBootstrap& b) { b.workspace.canUpload = false; },
        [](NativeBootstrap& b) { b.limits.heartbeatSeconds = -1; },
        [](NativeBootstrap& b) { b.limits.uploadExpiresSeconds = 0; },
        [](NativeBootstrap& b) { b.limits.offlineAccessSeconds = std::nan(""); },
        [](NativeBootstrap& b) { b.workspace.name = ""; },
        // The first listed entry with the selected id ends the scan; duplicates are fine.
        [](NativeBootstrap& b) { b.workspaces.push_back(b.workspaces.back()); },
    };
    // Lambdas have no names, so the index identifies the failing case.
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        NativeBootstrap b = good;
        accepted[i](b);
        EXPECT_NO_THROW(b.validate("acc_1")) << "case " << i;
        // A second call on the same object also passes, so the first call left nothing behind that
        // would make it fail.
        EXPECT_NO_THROW(b.validate("acc_1")) << "validation changes nothing, case " << i;
    }
}

} // namespace
} // namespace nuvel

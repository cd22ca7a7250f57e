// The audio request and the download into an owner-only file, over real HTTP.

#include "NuvelKit/service/TransportError.hpp"
#include "NuvelKit/support/Files.hpp"
#include "tests/meetings/MeetingServiceFixture.hpp"
#include "tests/support/TempDir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace nuvel;
using namespace nuvel::test;
namespace fs = std::filesystem;

namespace {

// Tests, against a live local HTTP service, how the native meeting client builds the audio GET
// request and downloads audio into a file. Each fixture test gets a fresh temporary folder, a
// service whose handler the test sets with answer(), and a client aimed at that service's origin.
// A test sets a handler, calls downloadAudio, then checks the file's bytes, its permission bits
// and the names left in the folder. The helpers build canned answers, read a file's bytes, read
// its mode bits and list a folder that may not exist. The tests cover accepted and refused content
// types, non-200 statuses, destinations that already exist, bad arguments, cancellation and
// dropped connections, and check that refusals leave no working file or folder behind.
Answer audio(std::string body, std::string type, int status = 200) {
    return [=](const httplib::Request&, httplib::Response& rs) {
        rs.status = status;
        rs.set_content(body, type.c_str());
    };
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps every byte as it is, so the non-text audio pattern, zero bytes included,
    // compares exactly.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits,
    // so the result compares directly with 0600 or 0700; a failed stat is recorded as a test
    // failure and the zeroed struct gives 0.
    return st.st_mode & 07777;
}

// Every name in the folder, none when it is missing: shows that no working file was left behind.
std::set<std::string> namesOrNone(const fs::path& folder) {
    return fs::exists(folder) ? namesIn(folder) : std::set<std::string>{};
}

// The client is declared after the service, so it is built after it and service.origin() is ready
// when the client is constructed.
class MeetingAudio : public ::testing::Test {
protected:
    TempDir dir{"meeting-audio"};
    MeetingService service;
    NativeMeetingClient client{service.origin(), curl()};
};

} // namespace

TEST_F(MeetingAudio, AudioRequestIsTheAuthorisedGetWithAnOptionalRange) {
    HttpRequest rq = client.audioRequest("mtg_01", "tok");
    EXPECT_EQ(rq.method, "GET");
    EXPECT_EQ(rq.url, service.origin() + "/api/meetings/mtg_01/audio");
    EXPECT_EQ(rq.headers, (HttpHeaders{{"Authorization", "Bearer tok"}, {"Accept", "application/json"}}));
    EXPECT_FALSE(rq.body);
    // The expected limits are 60 seconds with no data and 1800 seconds in total.
    EXPECT_EQ(rq.idleTimeoutSeconds, 60);
    EXPECT_EQ(rq.totalTimeoutSeconds, 1800);

    // The range is inclusive and its header goes last: {0, 1023} asks for 1024 bytes, and {5, 5}
    // asks for exactly one byte.
    HttpRequest ranged = client.audioRequest("mtg_01", "tok", AudioByteRange{0, 1023});
    EXPECT_EQ(ranged.headers.back(), (std::pair<std::string, std::string>{"Range", "bytes=0-1023"}));
    EXPECT_EQ(client.audioRequest("m", "t", AudioByteRange{5, 5}).headers.back().second, "bytes=5-5");

    // A negative start, or an end before the start, is refused before anything is sent.
    for (AudioByteRange bad : {AudioByteRange{-1, 1023}, AudioByteRange{10, 9}})
        EXPECT_EQ(recordingFailure([&] { client.audioRequest("mtg_01", "tok", bad); }),
                  RecordingError::Code::invalidTransport);
    // When the id and the range are both bad, unsafePath is the error reported, so the id is
    // checked before the range.
    EXPECT_EQ(recordingFailure([&] {
                  client.audioRequest("../x", "tok", AudioByteRange{-1, 0});
              }),
              RecordingError::Code::unsafePath);
}

TEST_F(MeetingAudio, DownloadStoresTheWholeAudioOwnerOnlyInANewFolder) {
    // Each byte is i * 7 cut down to a char, so the values vary and include zero; a text-only or
    // truncating write would fail the comparison.
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const fs::path folder = dir / "playback" / "nested";
    const fs::path dest = folder / "a.m4a";

    // Parameters after the type, and video/mp4 and audio/x-caf, are all accepted as audio.
    for (const char* type : {"audio/mp4", "application/octet-stream", "audio/mp4; codecs=\"mp4a.40.2\"",
                             "video/mp4", "audio/x-caf"}) {
        SCOPED_TRACE(type);
        service.answer(audio(bytes, type));
        client.downloadAudio("mtg_01", "tok", dest);
        EXPECT_EQ(contentOf(dest), bytes);
        EXPECT_EQ(modeOf(dest), 0600u);
        EXPECT_EQ(namesOrNone(folder), std::set<std::string>{"a.m4a"});
        // The file is removed so the next type is not refused as an existing destination.
        fs::remove(dest);
    }
    // Both folders made by the download, the nested one and its parent, are owner-only.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(dir / "playback"), 0700u);

    SeenRequest rq = service.last();
    EXPECT_EQ(rq.line(), "GET /api/meetings/mtg_01/audio");
    EXPECT_EQ(rq.header("Authorization"), "Bearer tok");
    EXPECT_EQ(rq.header("Accept"), "application/json");
    EXPECT_FALSE(rq.has("Range"));

    // An empty audio file is still the whole audio.
    service.answer(audio("", "audio/mp4"));
    client.downloadAudio("mtg_01", "tok", dest);
    EXPECT_EQ(contentOf(dest), "");

    // A folder that cannot be made fails the download with the file system's error.
    files::atomicWrite(dir / "plain", viewOf("x"));
    service.answer(audio(bytes, "audio/mp4"));
    // dir/plain is a regular file, so no folder can be made under it; the file system's own
    // exception comes out, not a RecordingError.
    EXPECT_THROW(client.downloadAudio("mtg_01", "tok", dir / "plain" / "a.m4a"), fs::filesystem_error);
}

// Refusals are found before the destination's folder is made: they leave no empty folder.
TEST_F(MeetingAudio, OnlyAudioContentTypesAreStored) {
    const fs::path dest = dir / "playback" / "a.m4a";
    // Matching is case-sensitive: "Audio/mp4" and "AUDIO/MP4" are refused like the non-audio
    // types.
    for (const char* type :
         {"text/html", "application/json", "Audio/mp4", "AUDIO/MP4", "video/webm", "audi/mp4"}) {
        SCOPED_TRACE(type);
        service.answer(audio("<html></html>", type));
        EXPECT_EQ(recordingFailure([&] { client.downloadAudio("mtg_01", "tok", dest); }),
                  RecordingError::Code::invalidTransport);
        // The whole temporary folder stays empty, so not even the playback folder was made.
        EXPECT_TRUE(namesOrNone(dir.path()).empty());
    }
    // No content type at all (the HTTP server would add "text/plain", so the answer is raw).
    RawHttpExchange untyped("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    NativeMeetingClient raw{"http://127.0.0.1:" + std::to_string(untyped.port()), curl()};
    EXPECT_EQ(recordingFailure([&] { raw.downloadAudio("mtg_01", "tok", dest); }),
              RecordingError::Code::invalidTransport);
    // The request itself was sent as usual; only the answer without a type was refused.
    EXPECT_NE(untyped.request().find("GET /api/meetings/mtg_01/audio HTTP/1.1\r\n"), std::string::npos);
    EXPECT_TRUE(namesOrNone(dir.path()).empty());
}

// The code is the status's alone; the body tells only whether the refusal is the service's own
// error or another server's (a proxy's page, an empty body, JSON of another shape, a body longer
// than any error of the service's), which says nothing of the meeting.
TEST_F(MeetingAudio, AnythingButTwoHundredIsAnAudioError) {
    const fs::path dest = dir / "playback" / "a.m4a";
    // The service's own error shape carries code "other" and revision 4, yet the expected code
    // comes from the status and no revision is read.
    const std::string own = R"({"error":{"code":"other","revision":4}})";
    const std::string page = "<html><body><h1>403 Forbidden</h1><hr>nginx</body></html>";
    struct Case {
        int status;
        const char* code;
        std::string body;
        const char* type = "audio/mp4"; // the type is not looked at
        bool fromService = true;
    };
    // Only 410 and 401 have their own codes; every other status, 206 and 302 included, gives
    // audio_unavailable. fromService is false for an empty body, an HTML page, JSON without an
    // error object, and bodies of 300000 or about 100000 bytes.
    const std::vector<Case> cases = {
        {410, "audio_expired", own},
        {401, "unauthorized", own},
        {403, "audio_unavailable", own},
        {404, "audio_unavailable", own},
        {500, "audio_unavailable", own},
        {206, "audio_unavailable", own},
        {204, "audio_unavailable", "", "", false},
        {302, "audio_unavailable", own},
        {403, "audio_unavailable", page, "text/html", false},
        {403, "audio_unavailable", "", "", false},
        {401, "unauthorized", page, "text/html", false},
        {404, "audio_unavailable", page, "text/html", false},
        {410, "audio_expired", R"({"message":"Gone"})", "application/json", false},
        {206, "audio_unavailable", std::string(300000, 'a'), "audio/mp4", false},
        {403, "audio_unavailable",
         R"({"error":{"code":"forbidden"},"pad":")" + std::string(100000, ' ') + "\"}", "application/json",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
        service.answer([&](const httplib::Request&, httplib::Response& rs) {
            rs.status = c.status;
            // Retry-After is sent with every answer, yet retryAfter() is expected empty, so audio
            // errors do not read it.
            rs.set_header("Retry-After", "30");
            if (c.status == 302)
                rs.set_header("Location", "/elsewhere");
            // An empty body is sent with no content at all, and so with no content type.
            if (!c.body.empty())
                rs.set_content(c.body, c.type);
        });
        MeetingClientError e = clientFailure([&] { client.downloadAudio("mtg_01", "tok", dest); });
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.fromService(), c.fromService);
        EXPECT_FALSE(e.currentRevision());
        EXPECT_FALSE(e.retryAfter());
        EXPECT_TRUE(namesOrNone(dir.path()).empty());
    }
    // One request per case: the 302's Location was not requested.
    EXPECT_EQ(service.log().size(), cases.size()); // the redirect was not followed
}

TEST_F(MeetingAudio, AnExistingDestinationIsNeverReplaced) {
    const fs::path dest = dir / "a.m4a";
    files::atomicWrite(dest, viewOf("mine"));
    service.answer(audio("downloaded", "audio/mp4"));
    // A destination that already exists is refused and keeps its contents.
    EXPECT_EQ(recordingFailure([&] { client.downloadAudio("mtg_01", "tok", dest); }),
              RecordingError::Code::invalidTransport);
    EXPECT_EQ(contentOf(dest), "mine");
    EXPECT_EQ(namesOrNone(dir.path()), std::set<std::string>{"a.m4a"});

    // Nor is a file that appears there while the audio is on its way.
    const fs::path late = dir / "b.m4a";
    service.answer([&](const httplib::Request&, httplib::Response& rs) {
        // The file appears while the request is being served, after any check the client made
        // before sending; the download still must not replace it.
        files::atomicWrite(late, viewOf("arrived meanwhile"));
        rs.set_content("downloaded", "audio/mp4");
    });
    EXPECT_EQ(recordingFailure([&] { client.downloadAudio("mtg_01", "tok", late); }),
              RecordingError::Code::invalidTransport);
    EXPECT_EQ(contentOf(late), "arrived meanwhile");
    EXPECT_EQ(namesOrNone(dir.path()), (std::set<std::string>{"a.m4a", "b.m4a"}));
}

TEST_F(MeetingAudio, BadArgumentsFetchNothing) {
    // An id with a slash, or an empty id, is unsafePath. A token with CR LF, which would break the
    // header, is invalidTransport, and so is a destination with an empty file name.
    EXPECT_EQ(recordingFailure([&] { client.downloadAudio("a/b", "tok", dir / "a.m4a"); }),
              RecordingError::Code::unsafePath);
    EXPECT_EQ(recordingFailure([&] { client.downloadAudio("", "tok", dir / "a.m4a"); }),
              RecordingError::Code::unsafePath);
    EXPECT_EQ(recordingFailure([&] { client.downloadAudio("mtg_01", "t\r\nX: y", dir / "a.m4a"); }),
              RecordingError::Code::invalidTransport);
    EXPECT_EQ(recordingFailure([&] { client.downloadAudio("mtg_01", "tok", dir.path() / ""); }),
              RecordingError::Code::invalidTransport);
    // None of these bad arguments sent a request or created a file.
    EXPECT_TRUE(service.log().empty());
    EXPECT_TRUE(namesOrNone(dir.path()).empty());
}

TEST(MeetingAudioDownload, TheWorkingFileIsRemovedOnCancellationAndTransportFailure) {
    // The gates are declared before the service, so they are destroyed after it and outlive the
    // handler that refers to them.
    Gate release, firstBytesSent;
    TempDir dir{"meeting-audio"};
    MeetingService service;
    NativeMeetingClient client{service.origin(), curl()};
    // Half of the audio, then silence.
    service.answer([&](const httplib::Request&, httplib::Response& rs) {
        // The first call, at offset 0, writes 64 KiB and opens firstBytesSent; any later call
        // blocks until release is opened, so the body stops partway through.
        rs.set_chunked_content_provider("audio/mp4", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                std::string part(64 * 1024, 'a');
                sink.write(part.data(), part.size());
                firstBytesSent.open();
                return true;
            }
            release.wait();
            sink.done();
            return true;
        });
    });
    std::stop_source stop;
    std::thread canceller([&] {
        // The working file exists once the request is out; the cancel lands mid-body.
        if (firstBytesSent.wait())
            stop.request_stop();
    });
    // The stop lands while the body is still arriving, so the client throws Cancelled instead of
    // storing a partial file.
    EXPECT_THROW(client.downloadAudio("mtg_01", "tok", dir / "a.m4a", stop.get_token()), Cancelled);
    canceller.join();
    // Opening release lets the blocked server handler finish, so the service can shut down.
    release.open();
    EXPECT_TRUE(namesOrNone(dir.path()).empty());

    DroppingServer dropping;
    NativeMeetingClient dropped{"http://127.0.0.1:" + std::to_string(dropping.port()), curl()};
    // A connection dropped by the server comes out as a TransportError, and the working file is
    // removed as it is on cancellation.
    EXPECT_THROW(dropped.downloadAudio("mtg_01", "tok", dir / "a.m4a"), TransportError);
    EXPECT_TRUE(namesOrNone(dir.path()).empty());
}

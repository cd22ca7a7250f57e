/*
 * Tests the CAF writer and reader: a written float file reads back bit for bit and owner-only,
 * stereo interleaves, creation is exclusive and checks its rate and channels, files written by
 * libsndfile report their format, and torn or foreign files either read their whole frames or fail
 * as unreadable. The helpers make a fixed sample sequence, read a whole file through CafReader and
 * patch a chunk's 64-bit size in place. The crash tests fork a writer child that reports its
 * running frame total through a pipe, so the parent can compare what the child finished with what
 * the file holds.
 */
#include "NuvelKit/capture/AudioFileInfo.hpp"
#include "NuvelKit/capture/AudioMediaError.hpp"
#include "NuvelKit/capture/CafFile.hpp"
#include "tests/capture/AudioTestFiles.hpp"
#include "tests/support/TempDir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nuvel;
namespace fs = std::filesystem;

namespace {

// A value per frame that is exact in float, so a read-back can be compared bit for bit.
float sampleAt(std::int64_t frame) {
    // frame % 2000 - 1000 lies in -1000..999, and dividing by 1024, a power of two, keeps every
    // value exact; frame 1500 gives 500 / 1024 = 0.48828125.
    return float(frame % 2000 - 1000) / 1024.0f;
}

std::vector<float> samplesFrom(std::int64_t start, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = sampleAt(start + std::int64_t(i));
    return out;
}

std::vector<float> readAll(CafReader& reader) {
    std::vector<float> all;
    // The buffer holds 4096 frames of every channel; read returns frames, so the copy multiplies
    // by channels, and a return of 0 ends the loop.
    std::vector<float> buffer(4096 * std::size_t(reader.format().channels));
    while (std::size_t n = reader.read(buffer))
        all.insert(all.end(), buffer.begin(), buffer.begin() + long(n) * reader.format().channels);
    return all;
}

// Checks that `path` holds frames 0..n of sampleAt and returns n.
std::int64_t verifiedFrames(const fs::path& path) {
    CafReader reader = CafReader::open(path);
    std::vector<float> all = readAll(reader);
    // all.size() counts samples, so this check and the frame-by-frame comparison hold only for
    // mono files, which is all this helper is given.
    EXPECT_EQ(std::int64_t(all.size()), reader.format().frames);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Stops at the first differing frame so a damaged file reports once, not once per frame.
        if (all[i] != sampleAt(std::int64_t(i))) {
            ADD_FAILURE() << "frame " << i << " differs";
            break;
        }
    }
    return std::int64_t(all.size());
}

void writeWithLibsndfile(const fs::path& path, int format, int rate, int channels, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE returns from this void helper, so a failed open writes nothing.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(std::size_t(frames) * std::size_t(channels), 0.25f);
    // Every sample is 0.25, which the format tests read back after conversion.
    sf_writef_float(f, samples.data(), frames);
    sf_close(f);
}

// Sets the 64-bit size of the first chunk named `chunk` in `path`.
void writeChunkSize(const fs::path& path, const char* chunk, std::uint64_t size) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    // find matches the four-letter name anywhere in the bytes, not only at a chunk boundary; at +
    // 4 skips the name to the size field.
    const std::size_t at = bytes.find(chunk);
    ASSERT_NE(at, std::string::npos) << chunk;
    // Reading to the end set eof, and seekp and put would fail until the state is cleared.
    file.clear();
    file.seekp(std::streamoff(at + 4));
    // Most significant byte first: a size of 4 becomes seven zero bytes followed by 0x04.
    for (int i = 0; i < 8; ++i)
        file.put(char(size >> (56 - 8 * i)));
    ASSERT_TRUE(file.good());
}

} // namespace

TEST(CafFile, WritesFloatMonoThatReadsBackExactlyOwnerOnly) {
    test::TempDir dir;
    fs::path file = dir / "live.caf";
    CafWriter writer = CafWriter::create(file, 48000);
    // 0600: readable and writable by the owner only, checked before anything is appended.
    EXPECT_EQ(test::modeOf(file), 0600u);
    writer.append(samplesFrom(0, 1000));
    // An empty append is accepted and adds no frames: 1000 + 4800 = 5800.
    writer.append({});
    writer.append(samplesFrom(1000, 4800));
    writer.sync();
    EXPECT_EQ(writer.frames(), 5800);
    writer.close();
    // A second close is allowed; only appends after closing throw.
    writer.close();
    EXPECT_FALSE(writer.isOpen());
    EXPECT_THROW(writer.append(samplesFrom(0, 1)), MediaError);

    CafReader reader = CafReader::open(file);
    EXPECT_EQ(reader.format().sampleFormat, CafSampleFormat::float32);
    EXPECT_TRUE(reader.format().linearPcm);
    EXPECT_EQ(reader.format().channels, 1);
    EXPECT_EQ(reader.format().sampleRate, 48000);
    EXPECT_EQ(reader.format().frames, 5800);
    EXPECT_EQ(verifiedFrames(file), 5800);

    reader.seek(5000);
    std::vector<float> tail(2000);
    // Seeking to frame 5000 of 5800 leaves 800 to read, though the buffer has room for 2000.
    ASSERT_EQ(reader.read(tail), 800u);
    EXPECT_EQ(tail[0], sampleAt(5000));
    EXPECT_THROW(reader.seek(5801), MediaError);
    EXPECT_THROW(reader.seek(-1), MediaError);

    // The samples are kept as the machine holds them, not swapped on the way: the file ends
    // with their own bytes.
    const std::vector<float> last = samplesFrom(1000, 4800);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t size = last.size() * sizeof(float);
    ASSERT_GE(bytes.size(), size);
    // Compares the file's last 4800 * 4 bytes with the floats' in-memory bytes.
    EXPECT_EQ(bytes.compare(bytes.size() - size, size, reinterpret_cast<const char*>(last.data()), size), 0);

    // FFmpeg reads the same file as the exact duration.
    AudioFileInfo info = AudioFileInfo::load(file);
    ASSERT_EQ(info.audioTracks.size(), 1u);
    EXPECT_NEAR(info.duration, 5800.0 / 48000, 1e-6);
}

TEST(CafFile, StereoFramesInterleaveAndPartialFramesAreRefused) {
    test::TempDir dir;
    fs::path file = dir / "two.caf";
    CafWriter writer = CafWriter::create(file, 44100, 2);
    // Three samples are one and a half stereo frames.
    EXPECT_THROW(writer.append(std::vector<float>{0.1f, 0.2f, 0.3f}), MediaError);
    writer.append(std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f});
    writer.close();
    CafReader reader = CafReader::open(file);
    EXPECT_EQ(reader.format().channels, 2);
    EXPECT_EQ(reader.format().frames, 2);
    EXPECT_EQ(readAll(reader), (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f}));
}

TEST(CafFile, CreationIsExclusiveAndChecksItsFormat) {
    test::TempDir dir;
    fs::path file = dir / "taken.caf";
    test::writeBytes(file, "someone else's");
    try {
        CafWriter::create(file, 48000);
        FAIL() << "an existing file was overwritten";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }
    // 14 is the length of the text written above, so the refused create left the file as it was.
    EXPECT_EQ(fs::file_size(file), 14u);

    // Zero, negative, fractional, huge and NaN rates are all refused, and none of them leaves a
    // file behind.
    for (double rate : {0.0, -48000.0, 44100.5, 1e9, std::nan("")})
        EXPECT_THROW(CafWriter::create(dir / "bad.caf", rate), MediaError) << rate;
    EXPECT_THROW(CafWriter::create(dir / "bad.caf", 48000, 0), MediaError);
    EXPECT_FALSE(fs::exists(dir / "bad.caf"));
    EXPECT_THROW(CafWriter::create(dir / "missing" / "x.caf", 48000), fs::filesystem_error);
}

TEST(CafFile, ReportsTheFormatOfOtherCafFiles) {
    test::TempDir dir;
    writeWithLibsndfile(dir / "s16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 22050, 2, 1000);
    writeWithLibsndfile(dir / "ulaw.caf", SF_FORMAT_CAF | SF_FORMAT_ULAW, 8000, 1, 800);
    writeWithLibsndfile(dir / "empty.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 48000, 1, 0);

    CafReader s16 = CafReader::open(dir / "s16.caf");
    EXPECT_EQ(s16.format().sampleFormat, CafSampleFormat::int16);
    EXPECT_TRUE(s16.format().linearPcm);
    EXPECT_EQ(s16.format().channels, 2);
    EXPECT_EQ(s16.format().sampleRate, 22050);
    EXPECT_EQ(s16.format().frames, 1000);
    std::vector<float> first(2);
    ASSERT_EQ(s16.read(first), 1u);
    // 0.25 written as 16-bit PCM comes back within one step of the integer scale.
    EXPECT_NEAR(first[0], 0.25f, 1e-4); // integers come back scaled to -1...1

    CafReader ulaw = CafReader::open(dir / "ulaw.caf");
    EXPECT_FALSE(ulaw.format().linearPcm);
    EXPECT_EQ(ulaw.format().frames, 800);

    EXPECT_EQ(CafReader::open(dir / "empty.caf").format().frames, 0);
}

TEST(CafFile, DamagedMissingOrForeignFilesAreErrorsNotCrashes) {
    test::TempDir dir;
    {
        CafWriter writer = CafWriter::create(dir / "good.caf", 48000);
        writer.append(samplesFrom(0, 48000));
        writer.close();
    }
    std::uintmax_t size = fs::file_size(dir / "good.caf");

    // Cut short, or with a header that claims more audio than follows it (its page reached the
    // disk ahead of the last audio before a power cut) or less (the audio reached the disk ahead
    // of the header's rewrite): the whole frames that are there read.
    struct Torn {
        const char* name;
        std::uint64_t keptBytes;
        std::uint64_t audioSize; // the audio chunk's size field
        std::int64_t frames;
    };
    // The audio chunk's size counts 4 bytes ahead of the samples plus 48000 mono floats of 4 bytes
    // each.
    const std::uint64_t written = 4 + 48000 * 4;
    // Everything before the samples: the file size without the sample bytes.
    const std::uint64_t header = size - 48000 * 4;
    // Whole frames come from the bytes present, whatever the size field says: size - 4002 keeps
    // 46999 whole frames, and size - 2 keeps 47999 even though the field claims only 43200.
    for (const Torn& torn : {Torn{"cut mid-frame", size - 1000 * 4 - 2, written, 46999},
                             Torn{"size one append past the end", size, written + 4800 * 4, 48000},
                             Torn{"data one append short", size - 4800 * 4, written, 43200},
                             Torn{"size unknown (all ones)", size, ~std::uint64_t(0), 48000},
                             Torn{"size past the end, no whole frame", header + 3, written, 0},
                             Torn{"size as created", size, 4, 48000},
                             Torn{"size behind, cut mid-frame", size - 2, written - 4800 * 4, 47999}}) {
        SCOPED_TRACE(torn.name);
        test::writeTruncatedCopy(dir / "good.caf", dir / "torn.caf", std::size_t(torn.keptBytes));
        writeChunkSize(dir / "torn.caf", "data", torn.audioSize);
        EXPECT_EQ(verifiedFrames(dir / "torn.caf"), torn.frames);
        // Every torn case is flagged, whether its size field is too large, too small or all ones.
        EXPECT_TRUE(CafReader::open(dir / "torn.caf").format().staleSize);
        // Settled, the file says what it holds to any reader.
        EXPECT_EQ(settleStaleCaf(dir / "torn.caf"), torn.frames);
        EXPECT_EQ(fs::file_size(dir / "torn.caf"), header + std::uint64_t(torn.frames) * 4);
        EXPECT_FALSE(CafReader::open(dir / "torn.caf").format().staleSize);
        EXPECT_EQ(verifiedFrames(dir / "torn.caf"), torn.frames);
        // -1: a settled file has nothing left to settle.
        EXPECT_EQ(settleStaleCaf(dir / "torn.caf"), -1);
        fs::remove(dir / "torn.caf");
    }
    EXPECT_FALSE(CafReader::open(dir / "good.caf").format().staleSize);
    EXPECT_EQ(settleStaleCaf(dir / "good.caf"), -1);
    // Settling a sound file leaves its size untouched.
    EXPECT_EQ(fs::file_size(dir / "good.caf"), size);
    // A chunk after the audio is no audio: the header's size stands.
    fs::copy_file(dir / "good.caf", dir / "chunk-after.caf");
    std::ofstream(dir / "chunk-after.caf", std::ios::app | std::ios::binary)
        << std::string("free\0\0\0\0\0\0\0\x08", 12) << "12345678";
    EXPECT_FALSE(CafReader::open(dir / "chunk-after.caf").format().staleSize);
    EXPECT_EQ(verifiedFrames(dir / "chunk-after.caf"), 48000);

    // Cut inside the header, garbage, an empty file, a WAV, a text file and a chunk before the
    // audio that runs past the end are not readable CAFs.
    fs::copy_file(dir / "good.caf", dir / "chunk-past-end.caf");
    // The free chunk now claims the whole file's length, which runs past the end.
    writeChunkSize(dir / "chunk-past-end.caf", "free", size);
    test::writeTruncatedCopy(dir / "good.caf", dir / "header.caf", 30);
    test::writeBytes(dir / "noise.caf", test::garbage(100000));
    test::writeBytes(dir / "zero.caf", "");
    test::writeBytes(dir / "caff-noise.caf",
                     "caff" + std::string("\x00\x01\x00\x00", 4) + test::garbage(5000));
    writeWithLibsndfile(dir / "wave.caf", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 100);
    for (const char* name :
         {"header.caf", "noise.caf", "zero.caf", "caff-noise.caf", "wave.caf", "chunk-past-end.caf"}) {
        try {
            CafReader::open(dir / name);
            ADD_FAILURE() << name << " opened";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.code(), MediaError::Code::unreadable) << name;
        }
    }
    // A missing path and a folder fail as file-system errors, not as MediaError.
    EXPECT_THROW(CafReader::open(dir / "none.caf"), fs::filesystem_error);
    EXPECT_THROW(CafReader::open(dir.path()), fs::filesystem_error);
}

// The promise of the live file: whenever the writing process dies, every frame of every append
// that returned is on disk and readable.
TEST(CafFileCrash, KilledWriterLeavesEveryCompletedAppendReadable) {
    // Killing after different numbers of reports hits the writer at different points in its
    // appends.
    for (int reportsBeforeKill : {1, 3, 60, 700, 2500}) {
        test::TempDir dir;
        fs::path file = dir / "live.caf";
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            try {
                CafWriter writer = CafWriter::create(file, 48000);
                std::int64_t total = 0;
                // Reporting 0 right after creation tells the parent the file exists before any
                // append.
                if (::write(report[1], &total, sizeof total) != sizeof total)
                    ::_exit(3);
                for (int i = 0;; ++i) {
                    // Append sizes run from 1 to 4800 frames: i = 0 gives 1, i = 1 gives 978, i =
                    // 5 gives 1 + 4885 % 4800 = 86.
                    std::size_t n = 1 + std::size_t(i * 977) % 4800;
                    writer.append(samplesFrom(total, n));
                    total += std::int64_t(n);
                    if (::write(report[1], &total, sizeof total) != sizeof total)
                        ::_exit(3);
                    // After an hour of audio the child stops growing the file and waits to be
                    // killed.
                    if (total > 48000LL * 3600)
                        ::pause();
                }
            } catch (...) {
                ::_exit(2);
            }
        }
        ::close(report[1]);
        std::int64_t completed = -1, value = 0;
        int reports = 0;
        while (reports < reportsBeforeKill && ::read(report[0], &value, sizeof value) == sizeof value) {
            completed = value;
            ++reports;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";
        // Reports written before the kill are still in the pipe; the last one is the latest
        // completed append.
        while (::read(report[0], &value, sizeof value) == sizeof value)
            completed = value;
        ::close(report[0]);
        ASSERT_GE(completed, 0);

        std::int64_t frames = verifiedFrames(file);
        EXPECT_GE(frames, completed) << "after " << reportsBeforeKill << " reports";
        // Only the append in flight, at most 4800 frames, may have reached the disk beyond the
        // last report.
        EXPECT_LE(frames, completed + 4800) << "more than the append in flight";
    }
}

TEST(CafFileCrash, FailedWriteIsTheFileSystemsErrorAndKeepsEarlierFrames) {
    // A file-size limit makes the write fail part way (EFBIG), as a full disk does with ENOSPC.
    test::TempDir dir;
    fs::path file = dir / "live.caf";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // 200000 bytes hold about 50000 floats, so the limit is reached within a few dozen appends
        // of 4800 frames.
        rlimit limit{200000, 200000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::int64_t total = 0;
        try {
            CafWriter writer = CafWriter::create(file, 48000);
            try {
                for (;;) {
                    writer.append(samplesFrom(total, 4800));
                    total += 4800;
                }
            } catch (const fs::filesystem_error& e) {
                // Exit code 4 tells the parent the write failed with some other error.
                if (e.code().value() != EFBIG)
                    ::_exit(4);
            }
            if (::write(report[1], &total, sizeof total) != sizeof total)
                ::_exit(3);
            try {
                // After a failed write the writer refuses further appends with writeFailed,
                // checked below through exit codes 5 and 6.
                writer.append(samplesFrom(total, 10));
                ::_exit(5);
            } catch (const MediaError& e) {
                if (e.code() != MediaError::Code::writeFailed)
                    ::_exit(6);
            }
            writer.close();
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
    }
    ::close(report[1]);
    std::int64_t completed = -1;
    ASSERT_EQ(::read(report[0], &completed, sizeof completed), ssize_t(sizeof completed));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(completed, 0);
    std::int64_t frames = verifiedFrames(file);
    EXPECT_GE(frames, completed);
    // The failed append may have left part of itself, but never the whole 4800 frames.
    EXPECT_LT(frames, completed + 4800);
}

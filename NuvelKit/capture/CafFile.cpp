#include "NuvelKit/capture/CafFile.hpp"

#include "NuvelKit/capture/AudioMediaError.hpp"
#include "NuvelKit/support/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvel {

namespace fs = std::filesystem;

namespace {

// libsndfile runs on our own descriptor through its virtual I/O so that the file is created
// exclusively with its final mode, and so that a failing system call keeps its errno (libsndfile
// itself reports only "System error").
struct FileIo {
    files::FileDescriptor fd;
    sf_count_t position = 0;
    int lastErrno = 0;
    // A reader's view of a file whose header ran ahead of its audio: the audio chunk's size at
    // `sizeAt` reads as `size`, and the file ends after the last whole frame (-1: as it is).
    sf_count_t sizeAt = -1;
    unsigned char size[8]{};
    sf_count_t viewLength = -1;
};

sf_count_t ioLength(void* user) {
    auto* io = static_cast<FileIo*>(user);
    if (io->viewLength >= 0)
        return io->viewLength;
    struct stat st {};
    if (::fstat(io->fd.get(), &st) != 0) {
        io->lastErrno = errno;
        return -1;
    }
    return st.st_size;
}

sf_count_t ioSeek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<FileIo*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = io->position;
    else if (whence == SEEK_END) {
        base = ioLength(user);
        if (base < 0)
            return -1;
    }
    if (offset < 0 && base + offset < 0)
        return -1;
    io->position = base + offset;
    return io->position;
}

sf_count_t ioRead(void* into, sf_count_t count, void* user) {
    auto* io = static_cast<FileIo*>(user);
    auto* p = static_cast<char*>(into);
    const sf_count_t start = io->position;
    if (io->viewLength >= 0)
        count = std::max<sf_count_t>(0, std::min(count, io->viewLength - start));
    sf_count_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(io->fd.get(), p + done, std::size_t(count - done), io->position);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            io->lastErrno = errno;
            break;
        }
        if (n == 0)
            break;
        done += n;
        io->position += n;
    }
    if (io->sizeAt >= 0)
        for (sf_count_t i = 0; i < sf_count_t(sizeof io->size); ++i)
            if (io->sizeAt + i >= start && io->sizeAt + i < start + done)
                p[io->sizeAt + i - start] = char(io->size[i]);
    return done;
}

sf_count_t ioWrite(const void* from, sf_count_t count, void* user) {
    auto* io = static_cast<FileIo*>(user);
    auto* p = static_cast<const char*>(from);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(io->fd.get(), p + done, std::size_t(count - done), io->position);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            io->lastErrno = errno;
            break;
        }
        done += n;
        io->position += n;
    }
    return done;
}

sf_count_t ioTell(void* user) {
    return static_cast<FileIo*>(user)->position;
}

SF_VIRTUAL_IO virtualIo{ioLength, ioSeek, ioRead, ioWrite, ioTell};

// Where the audio chunk's 64-bit size sits in a new file whose header the library has written:
// the header ends with the chunk's "data", its size and a 32-bit edit count, and the audio
// follows it. -1 when the header does not end so.
sf_count_t dataSizeField(FileIo& io) {
    const sf_count_t length = ioLength(&io);
    unsigned char tail[16];
    if (length < sf_count_t(sizeof tail) ||
        ::pread(io.fd.get(), tail, sizeof tail, off_t(length - sf_count_t(sizeof tail))) !=
            ssize_t(sizeof tail))
        return -1;
    if (tail[0] != 'd' || tail[1] != 'a' || tail[2] != 't' || tail[3] != 'a')
        return -1;
    return length - 12;
}

std::uint64_t bigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

void putBigEndian(std::uint64_t value, unsigned char (&into)[8]) {
    for (int i = 0; i < 8; ++i)
        into[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
}

// Where a CAF file's audio chunk lies, as its chunks say, and what of it the file holds.
struct AudioChunk {
    sf_count_t sizeField = -1;    // the chunk's 64-bit size
    sf_count_t audioStart = 0;    // after the chunk's 32-bit edit count
    std::uint64_t declared = 0;   // the size the chunk claims, edit count included
    std::int64_t frameBytes = 0;  // bytes of one frame, 0 when frames are not of one size
    std::int64_t wholeFrames = 0; // of the bytes past the audio's start, up to the end of the file
    bool chunksFollow = false;    // the bytes past the size the chunk claims are chunks of their own

    // The chunk's size does not say what the file holds. It claims more: its page reached the
    // disk ahead of the last audio (a power cut in a writeback), or the file was cut short. Or it
    // claims less, with audio, not chunks, after it: the audio reached the disk ahead of the
    // header's last rewrite, down to the size a new file starts with.
    bool stale() const {
        if (frameBytes <= 0)
            return false;
        const std::uint64_t held = std::uint64_t(wholeFrames * frameBytes);
        return declared - 4 > held || (declared - 4 < held && !chunksFollow);
    }
};

// Whether the bytes from `at` to the end of the file are whole chunks (a four-letter type, a
// 64-bit size and that many bytes), as a writer may put after the audio.
bool chunksFrom(int fd, sf_count_t at, sf_count_t length) {
    unsigned char head[12];
    while (at < length) {
        if (length - at < sf_count_t(sizeof head) ||
            ::pread(fd, head, sizeof head, off_t(at)) != ssize_t(sizeof head))
            return false;
        if (!std::all_of(head, head + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7f; }))
            return false;
        const std::uint64_t size = bigEndian(head + 4, 8);
        if (size > std::uint64_t(length - at - sf_count_t(sizeof head)))
            return false;
        at += sf_count_t(sizeof head) + sf_count_t(size);
    }
    return true;
}

// Walks the chunks up to the audio chunk; nullopt when the file is not CAF, or a chunk before
// the audio runs past the end of the file (a damaged header).
std::optional<AudioChunk> audioChunkOf(int fd, sf_count_t length) {
    unsigned char head[32];
    auto readAt = [&](sf_count_t at, std::size_t size) {
        return at >= 0 && at <= length - sf_count_t(size) &&
               ::pread(fd, head, size, off_t(at)) == ssize_t(size);
    };
    if (!readAt(0, 8) || std::memcmp(head, "caff", 4) != 0)
        return std::nullopt;
    AudioChunk chunk;
    for (sf_count_t at = 8; readAt(at, 12);) {
        const bool isDesc = std::memcmp(head, "desc", 4) == 0;
        const bool isData = std::memcmp(head, "data", 4) == 0;
        const std::uint64_t size = bigEndian(head + 4, 8);
        const sf_count_t body = at + 12;
        if (isData) {
            if (size < 4)
                return std::nullopt;
            chunk.sizeField = at + 4;
            chunk.audioStart = body + 4;
            chunk.declared = size;
            if (chunk.frameBytes > 0 && chunk.audioStart <= length)
                chunk.wholeFrames = (length - chunk.audioStart) / chunk.frameBytes;
            if (size - 4 < std::uint64_t(std::max<sf_count_t>(0, length - chunk.audioStart)))
                chunk.chunksFollow = chunksFrom(fd, chunk.audioStart + sf_count_t(size - 4), length);
            return chunk;
        }
        if (size > std::uint64_t(length - body))
            return std::nullopt;
        // The description: sample rate (8 bytes), format (4), flags (4), bytes per packet (4),
        // frames per packet (4), channels (4), bits per channel (4).
        if (isDesc && size >= 32 && readAt(body, 32) && bigEndian(head + 20, 4) == 1)
            chunk.frameBytes = std::int64_t(bigEndian(head + 16, 4));
        at = body + sf_count_t(size);
    }
    return std::nullopt;
}

std::string libraryText(SNDFILE* file) {
    return sf_strerror(file);
}

// A failed system call beneath the library is the file system's error; anything else is ours.
[[noreturn]] void throwFailure(FileIo& io, const char* what, const fs::path& path, MediaError::Code code,
                               const std::string& detail) {
    if (io.lastErrno != 0)
        files::throwErrno(what, path, io.lastErrno);
    throw MediaError(code, std::string(what) + " " + path.string() + ": " + detail);
}

CafSampleFormat sampleFormatOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
        return CafSampleFormat::int8;
    case SF_FORMAT_PCM_16:
        return CafSampleFormat::int16;
    case SF_FORMAT_PCM_24:
        return CafSampleFormat::int24;
    case SF_FORMAT_PCM_32:
        return CafSampleFormat::int32;
    case SF_FORMAT_FLOAT:
        return CafSampleFormat::float32;
    case SF_FORMAT_DOUBLE:
        return CafSampleFormat::float64;
    default:
        return CafSampleFormat::other;
    }
}

} // namespace

// ----- writer -----

struct CafWriter::State {
    fs::path path;
    FileIo io;
    SNDFILE* file = nullptr;
    double sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    bool failed = false;
    // Where the audio chunk's size is kept current after each append; -1 when the library
    // rewrites its whole header instead.
    sf_count_t sizeField = -1;

    ~State() {
        if (file != nullptr)
            sf_close(file);
    }
};

CafWriter::CafWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
CafWriter::CafWriter(CafWriter&&) noexcept = default;
CafWriter& CafWriter::operator=(CafWriter&&) noexcept = default;
CafWriter::~CafWriter() = default;

CafWriter CafWriter::create(const fs::path& path, double sampleRate, int channels) {
    if (!std::isfinite(sampleRate) || sampleRate < 1 || sampleRate > 655350 ||
        sampleRate != std::floor(sampleRate))
        throw MediaError(MediaError::Code::invalidArgument, "unsupported sample rate for " + path.string());
    if (channels < 1 || channels > 1024)
        throw MediaError(MediaError::Code::invalidArgument, "unsupported channel count for " + path.string());

    auto state = std::make_unique<State>();
    state->path = path;
    state->sampleRate = sampleRate;
    state->channels = channels;
    state->io.fd = files::createExclusive(path, 0600);
    SF_INFO info{};
    info.samplerate = int(sampleRate);
    info.channels = channels;
    // In the machine's own byte order: the samples go to the file as they are, in one write,
    // rather than swapped into the library's buffer and written from it 8 kB at a time.
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    state->file = sf_open_virtual(&virtualIo, SFM_WRITE, &info, &state->io);
    if (state->file == nullptr) {
        ::unlink(path.c_str());
        throwFailure(state->io, "create", path, MediaError::Code::writeFailed, libraryText(nullptr));
    }
    // Keep the header's frame count current after every write: this is what makes a file left
    // by a crash readable. The audio chunk's size is all of the header that changes, so each
    // append rewrites those 8 bytes alone; the library writes the rest of its header (4 kB) when
    // the file is closed. A header of another shape is rewritten whole by the library.
    state->sizeField = dataSizeField(state->io);
    if (state->sizeField < 0)
        sf_command(state->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    if (state->io.lastErrno != 0) {
        int error = state->io.lastErrno;
        sf_close(state->file);
        state->file = nullptr;
        ::unlink(path.c_str());
        files::throwErrno("create", path, error);
    }
    return CafWriter(std::move(state));
}

void CafWriter::append(std::span<const float> interleaved) {
    State& s = *state_;
    if (s.file == nullptr)
        throw MediaError(MediaError::Code::invalidArgument, "append to a closed file " + s.path.string());
    if (s.failed)
        throw MediaError(MediaError::Code::writeFailed, "append after an earlier failure " + s.path.string());
    if (interleaved.size() % std::size_t(s.channels) != 0)
        throw MediaError(MediaError::Code::invalidArgument,
                         "append of a partial frame to " + s.path.string());
    sf_count_t count = sf_count_t(interleaved.size() / std::size_t(s.channels));
    if (count == 0)
        return;
    s.io.lastErrno = 0;
    sf_count_t written = sf_writef_float(s.file, interleaved.data(), count);
    // The header update after the data reports no error of its own: a recorded errno catches it.
    if (written == count && s.io.lastErrno == 0 && s.sizeField >= 0) {
        // The chunk's size counts its 4-byte edit count and the audio; big-endian, as CAF is.
        unsigned char field[8];
        putBigEndian(4 + std::uint64_t(s.frames + count) * std::uint64_t(s.channels) * sizeof(float), field);
        const sf_count_t position = s.io.position;
        s.io.position = s.sizeField;
        if (ioWrite(field, sizeof field, &s.io) != sf_count_t(sizeof field) && s.io.lastErrno == 0)
            s.io.lastErrno = EIO;
        s.io.position = position;
    }
    if (written != count || s.io.lastErrno != 0) {
        s.failed = true;
        throwFailure(s.io, "write", s.path, MediaError::Code::writeFailed, libraryText(s.file));
    }
    s.frames += count;
}

void CafWriter::sync() {
    State& s = *state_;
    if (s.file == nullptr)
        return;
    s.io.lastErrno = 0;
    sf_write_sync(s.file);
    if (s.io.lastErrno != 0)
        files::throwErrno("write", s.path, s.io.lastErrno);
    s.io.fd.sync(s.path);
}

void CafWriter::close() {
    if (!state_ || state_->file == nullptr)
        return;
    State& s = *state_;
    s.io.lastErrno = 0;
    int result = sf_close(s.file);
    s.file = nullptr;
    int error = s.io.lastErrno;
    std::string text = result != 0 ? sf_error_number(result) : "";
    // A closed file counts as finished audio (it is listed, then sealed): on disk before that.
    if (error == 0 && result == 0 && ::fsync(s.io.fd.get()) != 0)
        error = errno;
    s.io.fd.close();
    if (error != 0)
        files::throwErrno("close", s.path, error);
    if (result != 0)
        throw MediaError(MediaError::Code::writeFailed, "close " + s.path.string() + ": " + text);
}

bool CafWriter::isOpen() const {
    return state_ && state_->file != nullptr;
}
std::int64_t CafWriter::frames() const {
    return state_->frames;
}
double CafWriter::sampleRate() const {
    return state_->sampleRate;
}
int CafWriter::channels() const {
    return state_->channels;
}
const fs::path& CafWriter::path() const {
    return state_->path;
}

// ----- reader -----

struct CafReader::State {
    fs::path path;
    FileIo io;
    SNDFILE* file = nullptr;
    CafFormat format;

    ~State() {
        if (file != nullptr)
            sf_close(file);
    }
};

CafReader::CafReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
CafReader::CafReader(CafReader&&) noexcept = default;
CafReader& CafReader::operator=(CafReader&&) noexcept = default;
CafReader::~CafReader() = default;

CafReader CafReader::open(const fs::path& path) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->io.fd = files::openForReading(path);
    struct stat st {};
    if (::fstat(state->io.fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        files::throwErrno("open", path, EISDIR);
    // A file whose audio chunk's size is not what the file holds reads as the whole frames it
    // does hold: the library would refuse a size past the end, and stop at one short of the end.
    const std::optional<AudioChunk> chunk = audioChunkOf(state->io.fd.get(), ioLength(&state->io));
    const bool stale = chunk && chunk->stale();
    if (stale) {
        state->io.sizeAt = chunk->sizeField;
        putBigEndian(4 + std::uint64_t(chunk->wholeFrames * chunk->frameBytes), state->io.size);
        state->io.viewLength = chunk->audioStart + chunk->wholeFrames * chunk->frameBytes;
    }
    SF_INFO info{};
    state->file = sf_open_virtual(&virtualIo, SFM_READ, &info, &state->io);
    if (state->file == nullptr)
        throwFailure(state->io, "open", path, MediaError::Code::unreadable, libraryText(nullptr));
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_CAF)
        throw MediaError(MediaError::Code::unreadable, "not a CAF file: " + path.string());
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw MediaError(MediaError::Code::unreadable, "damaged CAF header: " + path.string());
    CafFormat& f = state->format;
    f.sampleFormat = sampleFormatOf(info.format);
    f.linearPcm = f.sampleFormat != CafSampleFormat::other;
    f.channels = info.channels;
    f.sampleRate = double(info.samplerate);
    f.frames = info.frames;
    f.staleSize = stale;
    return CafReader(std::move(state));
}

const CafFormat& CafReader::format() const {
    return state_->format;
}

std::size_t CafReader::read(std::span<float> into) {
    State& s = *state_;
    sf_count_t want = sf_count_t(into.size() / std::size_t(s.format.channels));
    if (want == 0)
        return 0;
    s.io.lastErrno = 0;
    sf_count_t got = sf_readf_float(s.file, into.data(), want);
    if (s.io.lastErrno != 0)
        files::throwErrno("read", s.path, s.io.lastErrno);
    if (got < 0 || (got < want && sf_error(s.file) != SF_ERR_NO_ERROR))
        throw MediaError(MediaError::Code::decodeFailed,
                         "read " + s.path.string() + ": " + libraryText(s.file));
    return std::size_t(got);
}

void CafReader::seek(std::int64_t frame) {
    State& s = *state_;
    if (frame < 0 || frame > s.format.frames || sf_seek(s.file, frame, SEEK_SET) != frame)
        throw MediaError(MediaError::Code::invalidArgument, "seek outside " + s.path.string());
}

std::int64_t settleStaleCaf(const fs::path& path) {
    files::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        files::throwErrno("open", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        files::throwErrno("open", path, errno);
    const std::optional<AudioChunk> chunk = audioChunkOf(fd.get(), st.st_size);
    if (!chunk || !chunk->stale())
        return -1;
    // Cut first: a second attempt after an interruption finds the same state or a settled one.
    const std::int64_t end = chunk->audioStart + chunk->wholeFrames * chunk->frameBytes;
    if (end < st.st_size && ::ftruncate(fd.get(), off_t(end)) != 0)
        files::throwErrno("truncate", path, errno);
    unsigned char field[8];
    putBigEndian(4 + std::uint64_t(chunk->wholeFrames * chunk->frameBytes), field);
    if (::pwrite(fd.get(), field, sizeof field, off_t(chunk->sizeField)) != ssize_t(sizeof field))
        files::throwErrno("write", path, errno == 0 ? EIO : errno);
    fd.sync(path);
    fd.close();
    return chunk->wholeFrames;
}

} // namespace nuvel

// SPDX-License-Identifier: MIT
#include "Input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace inspect {

namespace {

// Turns a path, standard input or a byte buffer into a Source whose open function yields a stream,
// and opens FFmpeg's demuxer on such a stream. MediaInput places a ByteObserver between the two,
// which forwards FFmpeg's reads and seeks and records delivered intervals, failures and jumps. An
// exception thrown below FFmpeg's C code is parked in the observer and rethrown once that code has
// returned. When opening fails, the observer's failures decide whether the stream or the data gets
// the blame. Figures about the packet pass start counting at StartPacketPass(), so it has to be
// called between opening and the first packet.
std::unique_ptr<Kelbrin::IInputStream> WithFailures(std::unique_ptr<Kelbrin::IInputStream> stream,
                                                    const FailRange& fail)
{
    // FailRange's default begin of -1 means no range was asked for, so the stream goes back
    // unwrapped.
    if (fail.begin < 0) return stream;
    return std::make_unique<Kelbrin::FaultyInputStream>(std::move(stream), fail.begin, fail.end);
}

// A pipe gives its bytes once: the second open has nothing to read.
std::function<std::unique_ptr<Kelbrin::IInputStream>()> OpenOnce(const std::string& name, std::function<int()> openFd,
                                                                 bool owned, const FailRange& fail)
{
    // Shared on purpose: the open function is copied along with its Source, and a plain bool would
    // give every copy its own first open.
    auto used = std::make_shared<bool>(false);
    return [=]() -> std::unique_ptr<Kelbrin::IInputStream> {
        // The flag is set before the descriptor is opened, so an attempt that fails uses up the
        // source as well.
        if (*used) throw ToolError(ExitCode::Unreadable, "'" + name + "' can be read only once (it is a pipe)");
        *used = true;
        const int fd = openFd();
        if (fd < 0) {
            throw ToolError(ExitCode::Unreadable, "Can't open file " + name + ": " + std::strerror(errno));
        }
        // With `owned` set the stream closes the descriptor; for standard input it is false and
        // the descriptor stays open.
        return WithFailures(std::make_unique<ForwardInputStream>(fd, owned), fail);
    };
}

// An ISO box starts with a 32-bit size and its type; size 1 puts a 64-bit
// size after them, size 0 runs the box to the end of the file.
constexpr std::int64_t kBoxHeader = 8;
constexpr std::int64_t kLargeBoxHeader = 16;
constexpr std::uint64_t kSizeIsLarge = 1;
constexpr std::uint64_t kSizeToEnd = 0;
// A recorder writes a few top-level boxes (ftyp, free, wide, mdat); the
// bound keeps a damaged file from making the walk long.
constexpr int kMaxTopLevelBoxes = 64;
// Bytes read and dropped per call when a forward-only stream skips.
constexpr std::size_t kSkipChunk = 4096;

// Whether the stream holds an MP4/QuickTime recording whose index was never
// written: its top-level boxes start with ftyp and hold mdat but no moov.
bool RecordingWithoutIndex(Kelbrin::IInputStream& stream)
{
    // An unknown size arrives as a negative number, which keeps the loop from starting and gives
    // false.
    const std::int64_t size = stream.GetSize();
    std::int64_t at = 0;
    bool ftyp = false, mdat = false;
    for (int boxes = 0; boxes < kMaxTopLevelBoxes && size > 0 && at + kBoxHeader <= size; ++boxes) {
        unsigned char header[kLargeBoxHeader];
        // The read asks for the long header, but a box near the end of the file may have less
        // behind it: 8 bytes are enough for the size and the type. A failed read is negative and
        // ends the walk here too.
        if (stream.SetPosition(at) < 0 || stream.Read(header, kLargeBoxHeader) < kBoxHeader) return false;
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        // Big-endian: 00 00 00 20 gives 32. The first byte is widened before its shift because a
        // value of 0x80 or more, shifted by 24, does not fit an int; the other three do.
        std::uint64_t length = (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        if (length == kSizeIsLarge) {
            length = 0;
            for (std::int64_t i = kBoxHeader; i < kLargeBoxHeader; ++i)
                length = (length << 8) | header[i];
        } else if (length == kSizeToEnd) {
            // With a size of 1000 and the box at 40 this gives 960, so `at` lands on 1000 and the
            // loop ends.
            length = static_cast<std::uint64_t>(size - at);  // to the end
        }
        if (boxes == 0 && type != "ftyp") return false;
        // The index is there, so the demuxer must have failed for another reason.
        if (type == "moov") return false;
        ftyp = ftyp || type == "ftyp";
        mdat = mdat || type == "mdat";
        // The flags are set before this test, so an mdat cut short still counts. A length below 8
        // would not even step over its own header, and one past the file's end also has to stop
        // here before the cast to a signed number.
        if (length < static_cast<std::uint64_t>(kBoxHeader) || length > static_cast<std::uint64_t>(size - at))
            break;  // cut inside the box
        at += static_cast<std::int64_t>(length);
    }
    return ftyp && mdat;
}

}  // namespace

// ---- ForwardInputStream ----

ForwardInputStream::ForwardInputStream(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

ForwardInputStream::~ForwardInputStream()
{
    if (m_owned) ::close(m_fd);
}

// Returns what one read() gives, which may be less than `count`; 0 is the end, a negative value is
// -errno. The position moves by the bytes that really arrived. A null buffer is accepted when
// `count` is 0.
std::int64_t ForwardInputStream::Read(void* buffer, std::int64_t count)
{
    if (count < 0 || (count > 0 && !buffer)) return -EINVAL;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, static_cast<std::size_t>(count));
        // A signal arrived before any byte did: nothing is lost, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        m_position += n;
        return n;
    }
}

std::int64_t ForwardInputStream::GetSize() const
{
    // MediaInput clamps this to -1, its mark for an unknown size.
    return -ESPIPE;
}

// Returns the position reached, not the bytes skipped. An offset of 10000 takes reads of at most
// 4096, 4096 and 1808 bytes, more when the pipe delivers less at a time.
std::int64_t ForwardInputStream::Skip(std::int64_t offset)
{
    if (offset < 0) return -EINVAL;
    char scratch[kSkipChunk];
    while (offset > 0) {
        const std::int64_t n = Read(scratch, std::min<std::int64_t>(offset, sizeof scratch));
        if (n < 0) return n;
        // The stream ended early: the position returned is then short of the one asked for.
        if (n == 0) break;
        offset -= n;
    }
    return m_position;
}

int ForwardInputStream::SetPosition(std::int64_t position)
{
    if (position < 0) return -EINVAL;
    if (position < m_position) return -ESPIPE;
    const std::int64_t reached = Skip(position - m_position);
    // Skip answers with a 64-bit position, which may not fit an int, so just its error codes are
    // handed on.
    return reached < 0 ? static_cast<int>(reached) : 0;
}

// ---- Sources ----

Source FileSource(const std::string& path, const FailRange& fail)
{
    Source source;
    source.name = path;
    // Compared before stat, so a real file of that name has to be given as "./-".
    if (path == "-") {
        source.seekable = false;
        source.open = OpenOnce(
            path, [] { return STDIN_FILENO; }, false, fail);
        return source;
    }
    struct stat info;
    // A failed stat is not reported here: the path goes on as a plain file and the problem is left
    // to open(). Links are followed, so a link to a FIFO counts as a FIFO.
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) throw ToolError(ExitCode::Unreadable, "'" + path + "' is a directory, not a file");
        if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)) {
            source.seekable = false;
            // Opening waits until the stream is wanted, since opening a FIFO for reading blocks
            // until a writer appears. The path is captured by value because the function outlives
            // this call.
            source.open = OpenOnce(
                path, [path] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }, true, fail);
            return source;
        }
    }
    // Callers handle ToolError with an exit code, so the library's IOException is translated at
    // this point; other exceptions pass through.
    source.open = [path, fail]() -> std::unique_ptr<Kelbrin::IInputStream> {
        try {
            return WithFailures(std::make_unique<Kelbrin::FileInputStream>(path), fail);
        } catch (const Kelbrin::Core::IOException& e) {
            throw ToolError(ExitCode::Unreadable, ErrorText(e));
        }
    };
    return source;
}

Source MemorySource(std::vector<std::uint8_t> bytes, const std::string& name, const FailRange& fail)
{
    Source source;
    source.name = name;
    // A std::function must be copyable. Holding the bytes by shared pointer makes a copy of the
    // Source cost a pointer instead of the whole buffer.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    source.open = [shared, fail]() -> std::unique_ptr<Kelbrin::IInputStream> {
        return WithFailures(std::make_unique<Kelbrin::MemoryInputStream>(*shared), fail);
    };
    return source;
}

// ---- ByteObserver ----

ByteObserver::ByteObserver(Kelbrin::IInputStream& stream, std::int64_t size) : m_stream(stream), m_size(size) {}

// Const, with mutable fields behind it, so that GetSize() can use it as well. A call that throws
// leaves its exception and an error code behind, and the code is what FFmpeg sees.
template <class Call>
std::int64_t ByteObserver::Guarded(Call&& call) const noexcept
{
    // After one exception the stream is not touched again; FFmpeg gets the same code until it
    // gives up.
    if (m_pending) return m_pendingError;
    try {
        return call();
    } catch (const std::bad_alloc&) {
        m_pendingError = -ENOMEM;
        m_pending = std::current_exception();
    } catch (...) {
        m_pendingError = -EIO;
        m_pending = std::current_exception();
    }
    return m_pendingError;
}

std::int64_t ByteObserver::Read(void* buffer, std::int64_t count) noexcept
{
    return Guarded([&]() -> std::int64_t {
        const std::int64_t n = m_stream.Read(buffer, count);
        // More bytes than asked for cannot be trusted as data: the read is logged as failed, and
        // neither the position nor the covered ranges change.
        if (n > count) {
            // FFReadCallback turns this into an I/O error.
            m_failures.push_back({m_position, AVERROR(EIO), !m_inPass});
            // Keyed by position, so a retry that fails at the same place replaces the older entry
            // here, while m_failures keeps both.
            m_uncrossed[m_position] = static_cast<int>(m_failures.size() - 1);
        } else if (n > 0) {
            Record(m_position, m_position + n);
            m_position += n;
        } else if (n == 0) {
            // An empty read counts as the end at the known size or when there is none. With a size
            // of 1000, a read that returns 0 at 600 leaves the flag unset.
            if (count > 0 && (m_size < 0 || m_position >= m_size)) m_endSeen = true;
        } else {
            // The stream's -errno is FFmpeg's AVERROR(errno).
            const int error = n < INT_MIN ? AVERROR(EIO) : static_cast<int>(n);
            m_failures.push_back({m_position, error, !m_inPass});
            m_uncrossed[m_position] = static_cast<int>(m_failures.size() - 1);
        }
        return n;
    });
}

std::int64_t ByteObserver::GetSize() const noexcept
{
    return Guarded([&] { return m_stream.GetSize(); });
}

std::int64_t ByteObserver::Skip(std::int64_t offset) noexcept
{
    return Guarded([&] {
        const std::int64_t reached = m_stream.Skip(offset);
        // A failed skip leaves m_position where it was.
        if (reached >= 0) Moved(reached);
        return reached;
    });
}

int ByteObserver::SetPosition(std::int64_t position) noexcept
{
    // The stream answers with a status rather than a position, so the requested one is noted. The
    // cast loses nothing: both the status and a kept error code are ints.
    return static_cast<int>(Guarded([&]() -> std::int64_t {
        const int moved = m_stream.SetPosition(position);
        if (moved >= 0) Moved(position);
        return moved;
    }));
}

void ByteObserver::Moved(std::int64_t position)
{
    // A seek to the current position is no move. Going from 500 to 800 counts and adds the jump
    // [500, 800); going back to 200 counts but adds no jump.
    if (m_inPass && position != m_position) {
        ++m_passSeeks;
        if (position > m_position) m_jumps.push_back({m_position, position});
    }
    m_position = position;
}

void ByteObserver::StartPacketPass()
{
    m_inPass = true;
    // Kept as FurthestInPass()'s answer for a pass that reads nothing.
    m_passStart = m_position;
}

void ByteObserver::Record(std::int64_t begin, std::int64_t end)
{
    // Bytes read twice count twice here; m_covered holds them once.
    m_delivered += end - begin;
    m_furthest = std::max(m_furthest, end);
    if (m_inPass) m_furthestInPass = std::max(m_furthestInPass, end);
    // Drops the failures at positions below `end`, even if this read began after them. A delivery
    // up to 5000 settles a failure at 4096 but not one at 5000.
    m_uncrossed.erase(m_uncrossed.begin(), m_uncrossed.lower_bound(end));

    // Merge [begin, end) with every interval it touches.
    auto it = m_covered.upper_bound(begin);
    // The interval before may reach or just touch `begin`. With [0, 100) and [150, 200) stored,
    // adding [100, 150) starts at the first, swallows both and stores [0, 200). Accepting touching
    // ends is what keeps the stored intervals apart.
    if (it != m_covered.begin() && std::prev(it)->second >= begin) --it;
    while (it != m_covered.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = m_covered.erase(it);
    }
    m_covered[begin] = end;
}

std::vector<ByteRange> ByteObserver::Gaps(std::int64_t begin, std::int64_t end) const
{
    std::vector<ByteRange> gaps;
    auto it = m_covered.upper_bound(begin);
    // Strictly greater, unlike in Record: an interval that ends at `begin` covers nothing asked
    // about.
    if (it != m_covered.begin() && std::prev(it)->second > begin) --it;
    std::int64_t at = begin;
    for (; it != m_covered.end() && at < end; ++it) {
        // With [0, 100) and [300, 400) covered, asking for [50, 500) gives [100, 300) here and
        // [400, 500) after the loop. An empty or reversed range gives no gaps.
        if (it->first > at) gaps.push_back({at, std::min(it->first, end)});
        at = std::max(at, it->second);
    }
    if (at < end) gaps.push_back({at, end});
    return gaps;
}

std::int64_t ByteObserver::FurthestInPass() const
{
    return m_furthestInPass >= 0 ? m_furthestInPass : m_passStart;
}

std::vector<FailedRead> ByteObserver::Uncrossed() const
{
    std::vector<FailedRead> failures;
    // The map yields them by position, not in the order they happened.
    for (const auto& entry : m_uncrossed)
        failures.push_back(m_failures[static_cast<std::size_t>(entry.second)]);
    return failures;
}

std::vector<ByteRange> ByteObserver::Skipped() const
{
    std::map<std::int64_t, std::int64_t> merged;
    for (const ByteRange& jump : m_jumps) {
        // A seek may aim past the end; bytes that do not exist are not skipped ones.
        const std::int64_t end = m_size >= 0 ? std::min(jump.end, m_size) : jump.end;
        // Gaps looks at what is covered now, so bytes read after the jump drop out.
        for (const ByteRange& gap : Gaps(jump.begin, end)) {
            std::int64_t& stored = merged[gap.begin];
            stored = std::max(stored, gap.end);
        }
    }
    std::vector<ByteRange> ranges;
    for (const auto& entry : merged) {
        // The map is sorted by start, so comparing with the last range is enough: [100, 300) and
        // [200, 400) become [100, 400).
        if (!ranges.empty() && entry.first <= ranges.back().end) {
            ranges.back().end = std::max(ranges.back().end, entry.second);
        } else {
            ranges.push_back({entry.first, entry.second});
        }
    }
    return ranges;
}

std::int64_t ByteObserver::UnreadTail() const
{
    if (m_size < 0) return -1;
    std::int64_t unread = 0;
    // Bytes the opening read near the end are not counted: with a size of 1000, a furthest byte of
    // 700 and [900, 1000) read while opening, the result is 200.
    for (const ByteRange& gap : Gaps(FurthestInPass(), m_size))
        unread += gap.Size();
    return unread;
}

// ---- MediaInput ----

MediaInput::MediaInput(const Source& source) : m_stream(source.open()), m_size(-1)
{
    m_size = std::max<std::int64_t>(m_stream->GetSize(), -1);
    m_observer = std::make_unique<ByteObserver>(*m_stream, m_size);

    // The observer tells a stream that failed from data FFmpeg refused; the
    // holder's exception class is the fallback.
    const auto unreadable = [&]() {
        // Needs at least one failure, which both callers check. The first is named because later
        // ones may just follow from it.
        const FailedRead& first = m_observer->Failures().front();
        return ToolError(ExitCode::Unreadable, "'" + source.name +
                                                   "' cannot be read: " + GetErrorDescriptionFFMPEG(first.error) +
                                                   " at byte " + std::to_string(first.position));
    };
    try {
        try {
            // Without a seek callback FFmpeg reads a pipe forward only: short
            // seeks forward read through, others fail instead of landing
            // somewhere else.
            Kelbrin::Proc::InputSettings settings;
            settings.seekable = source.seekable;
            settings.nestedProtocols = source.nestedProtocols;
            m_input = std::make_unique<Kelbrin::Proc::SafeInputFormatContext>(*m_observer, source.name, settings);
        } catch (...) {
            // What the stream threw made the opening fail: it goes first.
            m_observer->RethrowPending();
            throw;
        }
        // FFmpeg can open the input in spite of a call that threw. Being inside the outer try,
        // this exception meets the same handlers as the others.
        m_observer->RethrowPending();
    } catch (const Kelbrin::Core::MemoryException&) {
        throw ToolError(ExitCode::OutOfMemory, OutOfMemoryText(source.name));
    } catch (const Kelbrin::Core::IOException& e) {
        // Asked before FFmpeg's code is looked at, since a failed read can surface as a misleading
        // format error.
        if (!m_observer->Failures().empty()) throw unreadable();
        // The stream never failed: the error is FFmpeg's own.
        const int* code = boost::get_error_info<Kelbrin::Proc::TagFFmpegError>(e);
        if (!code) throw ToolError(ExitCode::Unreadable, ErrorText(e));
        if (*code == AVERROR(ENOMEM)) throw ToolError(ExitCode::OutOfMemory, OutOfMemoryText(source.name));
        throw ToolError(ExitCode::NotMedia, "'" + source.name + "' is not a media file FFmpeg can open: " +
                                                GetErrorDescriptionFFMPEG(*code));
    } catch (const Kelbrin::Proc::ParserException& e) {
        const int* code = boost::get_error_info<Kelbrin::Proc::TagFFmpegError>(e);
        // Without a code attached, the error is taken as plain bad data.
        const int opened = code ? *code : AVERROR_INVALIDDATA;
        if (opened == AVERROR(ENOMEM)) throw ToolError(ExitCode::OutOfMemory, OutOfMemoryText(source.name));
        if (!m_observer->Failures().empty()) throw unreadable();
        // The holder refused an input the file names (a playlist's segment):
        // its text says which.
        if (opened == AVERROR(EPERM)) {
            throw ToolError(ExitCode::NotMedia, ErrorText(e) + "; --allow-nested PROTOCOLS lets it open such inputs");
        }
        // Looks through a second, fresh stream, which a pipe cannot give; hence the test for
        // seekable first.
        if (source.seekable && RecordingWithoutIndex(*source.open())) {
            throw ToolError(ExitCode::NotMedia,
                            "'" + source.name +
                                "' is an MP4/QuickTime recording whose index (its moov box) was never written, as "
                                "when a camera stops before it finishes the file: recover its samples with "
                                "--reference GOOD '" +
                                source.name + "', GOOD a finished recording of the same settings");
        }
        throw ToolError(ExitCode::NotMedia, "'" + source.name + "' is not a media file FFmpeg recognises: " +
                                                GetErrorDescriptionFFMPEG(opened));
    }

    const int probed = m_input->StreamInfoResult();
    // Not fatal: the streams found so far can still be reported, so it is kept as a warning.
    if (probed < 0) m_probeWarning = "stream probing failed: " + GetErrorDescriptionFFMPEG(probed);
    if (Context()->nb_streams == 0) {
        throw ToolError(ExitCode::NotMedia, "'" + source.name + "' holds no media stream FFmpeg can find");
    }
}

}  // namespace inspect

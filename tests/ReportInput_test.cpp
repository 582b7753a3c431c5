// SPDX-License-Identifier: MIT
// The inspect tool's input side over framework streams that throw: the byte
// observer keeps the exception away from FFmpeg's C code, answers with an
// FFmpeg error, and the tool throws it once FFmpeg has returned.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FailingNew.h"
#include "FileReport.h"
#include "Fnd/IO/MemoryStream.h"
#include "Input.h"
#include "MediaFixtures.h"
#include "Options.h"

namespace {

enum class Op { Read, SetPosition, GetSize };

// A clip in memory whose `op` throws what `thrower` throws, from byte `from`
// on (GetSize: from its second call, the first being the tool's own).
class ThrowingStream : public Kelbrin::IInputStream {
public:
    ThrowingStream(std::vector<std::uint8_t> bytes, Op op, std::int64_t from, std::function<void()> thrower)
        : m_inner(std::move(bytes)), m_op(op), m_from(from), m_thrower(std::move(thrower))
    {
    }

    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        if (m_op == Op::Read && m_inner.GetPosition() + count > m_from) m_thrower();
        return m_inner.Read(buffer, count);
    }
    std::int64_t GetSize() const override
    {
        if (m_op == Op::GetSize && ++m_sizeCalls > 1) m_thrower();
        return m_inner.GetSize();
    }
    std::int64_t Skip(std::int64_t offset) override { return m_inner.Skip(offset); }
    int SetPosition(std::int64_t position) override
    {
        if (m_op == Op::SetPosition && position >= m_from) m_thrower();
        return m_inner.SetPosition(position);
    }

private:
    Kelbrin::MemoryInputStream m_inner;
    Op m_op;
    std::int64_t m_from;
    std::function<void()> m_thrower;
    mutable int m_sizeCalls = 0;
};

void ThrowDiskGone()
{
    throw std::runtime_error("disk gone");
}

void ThrowBadAlloc()
{
    throw std::bad_alloc();
}

// What `call` threw: "runtime_error: <what>", "bad_alloc" or "nothing".
std::string Thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "nothing";
}

class ReportInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The default clips, which other test processes of the run read too.
        s_mkv = media_fixtures::ReadFileBytes(media_fixtures::SharedClip(media_fixtures::Clip("matroska")));
        // The index at the end: opening seeks.
        s_mp4 = media_fixtures::ReadFileBytes(media_fixtures::SharedClip(media_fixtures::Clip("mp4")));
    }

    static inspect::Source Throwing(const std::vector<std::uint8_t>& bytes, Op op, std::int64_t from,
                                    std::function<void()> thrower)
    {
        inspect::Source source;
        source.name = "throwing";
        source.open = [=]() -> std::unique_ptr<Kelbrin::IInputStream> {
            return std::make_unique<ThrowingStream>(bytes, op, from, thrower);
        };
        return source;
    }

    static std::vector<std::uint8_t> s_mkv;
    static std::vector<std::uint8_t> s_mp4;
};

std::vector<std::uint8_t> ReportInputTest::s_mkv;
std::vector<std::uint8_t> ReportInputTest::s_mp4;

// Called as FFmpeg calls it, the observer never throws: the first exception
// becomes the FFmpeg error of its kind, every later call fails the same way,
// and RethrowPending hands the exception over afterwards.
TEST_F(ReportInputTest, ObserverAnswersAnExceptionWithAnErrorAndKeepsIt)
{
    struct Case {
        const char* what;
        Op op;
        std::function<void()> thrower;
        int error;
        const char* rethrown;
    };
    const Case cases[] = {
        {"Read throws", Op::Read, ThrowDiskGone, -EIO, "runtime_error: disk gone"},
        {"Read runs out of memory", Op::Read, ThrowBadAlloc, -ENOMEM, "bad_alloc"},
        {"SetPosition throws", Op::SetPosition, ThrowDiskGone, -EIO, "runtime_error: disk gone"},
        {"GetSize throws", Op::GetSize, ThrowBadAlloc, -ENOMEM, "bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThrowingStream stream(s_mkv, c.op, 100, c.thrower);
        stream.GetSize();  // the tool's own call
        inspect::ByteObserver observer(stream, static_cast<std::int64_t>(s_mkv.size()));
        std::vector<std::uint8_t> buffer(4096);
        EXPECT_EQ(100, observer.Read(buffer.data(), 100));
        EXPECT_NO_THROW(observer.RethrowPending());
        std::int64_t result = 0;
        switch (c.op) {
        case Op::Read:
            result = observer.Read(buffer.data(), 100);
            break;
        case Op::SetPosition:
            result = observer.SetPosition(200);
            break;
        case Op::GetSize:
            result = observer.GetSize();
            break;
        }
        EXPECT_EQ(c.error, result);
        // Broken from then on, whatever the stream would do.
        EXPECT_EQ(c.error, observer.SetPosition(0));
        EXPECT_EQ(c.error, observer.Read(buffer.data(), 10));
        EXPECT_EQ(c.error, observer.GetSize());
        EXPECT_EQ(c.rethrown, Thrown([&] { observer.RethrowPending(); }));
        EXPECT_EQ(100, observer.Delivered());
    }

    // The observer's own records run out of memory.
    Kelbrin::MemoryInputStream stream(s_mkv);
    inspect::ByteObserver observer(stream, static_cast<std::int64_t>(s_mkv.size()));
    std::vector<std::uint8_t> buffer(100);
    FailingNew::FailNth(1);
    const std::int64_t read = observer.Read(buffer.data(), 100);
    ASSERT_TRUE(FailingNew::Disarm()) << "the read made no allocation";
    EXPECT_EQ(-ENOMEM, read);
    EXPECT_EQ("bad_alloc", Thrown([&] { observer.RethrowPending(); }));
}

// Through FFmpeg, opening and the packet pass: the stream's own exception
// comes out of the tool's input and report, not an FFmpeg error nor a
// report that looks complete.
TEST_F(ReportInputTest, TheStreamsExceptionComesOutOnceFFmpegHasReturned)
{
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* clip;
        Op op;
        double from;  // share of the clip
        std::function<void()> thrower;
        bool whileOpening;
        const char* rethrown;
    };
    const Case cases[] = {
        {"Read while probing", &s_mkv, Op::Read, 0, ThrowDiskGone, true, "runtime_error: disk gone"},
        {"Read while reading packets", &s_mkv, Op::Read, 0.5, ThrowBadAlloc, false, "bad_alloc"},
        {"Read of the index at the end", &s_mp4, Op::Read, 0.9, ThrowDiskGone, true, "runtime_error: disk gone"},
        {"SetPosition while opening", &s_mp4, Op::SetPosition, 0.5, ThrowDiskGone, true, "runtime_error: disk gone"},
        {"GetSize while opening", &s_mkv, Op::GetSize, 0, ThrowBadAlloc, true, "bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t from = static_cast<std::int64_t>(static_cast<double>(c.clip->size()) * c.from);
        const inspect::Source source = Throwing(*c.clip, c.op, from, c.thrower);
        const std::string opening = Thrown([&] { inspect::MediaInput input(source); });
        EXPECT_EQ(c.whileOpening ? c.rethrown : "nothing", opening);

        inspect::Options options;
        std::ostringstream out, err;
        EXPECT_EQ(c.rethrown, Thrown([&] { inspect::Inspect(source, options, out, err); })) << out.str() << err.str();
        // The report never reached its verdict.
        EXPECT_EQ(std::string::npos, out.str().find("Damage:")) << out.str();
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The framework's byte streams: the memory and file streams keep one
// contract, and the faulty stream fails exactly over its bad range.

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Fnd/Exception/Exception.h"
#include "Fnd/IO/FaultyInputStream.h"
#include "Fnd/IO/FileStream.h"
#include "Fnd/IO/MemoryStream.h"
#include "MediaFixtures.h"

using namespace Kelbrin;
using media_fixtures::TempDir;

namespace {

// The byte at offset p has the value p + 1, so a value read back shows where it came from: 16
// means offset 15. This holds up to 255 bytes, after which the values wrap.
std::vector<std::uint8_t> Bytes(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(1));
    return bytes;
}

std::int64_t ReadVia(IInputStream& stream, void* buffer, std::int64_t count)
{
    // Read lives on the virtual base, as the I/O callbacks reach it.
    IReadable& readable = stream;
    return readable.Read(buffer, count);
}

// One input stream of each kind over the same 100 bytes.
class InputStreams : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const std::vector<std::uint8_t> bytes = Bytes(100);
        // The parameter is a C string, so it is converted first; comparing the pointers would not
        // compare the text.
        if (std::string(GetParam()) == "memory") {
            m_stream.reset(new MemoryInputStream(bytes));
        } else {
            // The file has to be complete before the stream is constructed, because the
            // constructor opens it.
            media_fixtures::WriteFileBytes(m_dir.File("in.bin"), bytes);
            m_stream.reset(new FileInputStream(m_dir.File("in.bin")));
        }
    }
    IInputStream& Stream() { return *m_stream; }

private:
    // Members are destroyed in reverse order, so declaring the directory first means the file
    // stream is gone before its directory is removed.
    TempDir m_dir;
    std::unique_ptr<IInputStream> m_stream;
};

TEST_P(InputStreams, ReadSkipAndPositionFollowOneContract)
{
    IInputStream& s = Stream();
    std::uint8_t buffer[64] = {0};
    EXPECT_EQ(100, s.GetSize());

    ASSERT_EQ(10, ReadVia(s, buffer, 10));
    EXPECT_EQ(1, buffer[0]);
    EXPECT_EQ(10, buffer[9]);

    // Skip returns the new position, not the distance: 10 bytes read plus 5 skipped is 15, and the
    // byte there is 16.
    EXPECT_EQ(15, s.Skip(5));
    ASSERT_EQ(1, ReadVia(s, buffer, 1));
    EXPECT_EQ(16, buffer[0]);

    // SetPosition returns 0 on success, unlike Skip. From 90 only 10 of the 64 bytes asked for are
    // left.
    EXPECT_EQ(0, s.SetPosition(90));
    EXPECT_EQ(10, ReadVia(s, buffer, 64)) << "a read at the end stops short";
    EXPECT_EQ(100, buffer[9]);
    EXPECT_EQ(0, ReadVia(s, buffer, 64)) << "nothing more";

    EXPECT_EQ(0, s.SetPosition(500)) << "past the end is allowed";
    EXPECT_EQ(0, ReadVia(s, buffer, 64));
    // The empty read left the position at 500, so skipping 100 more gives 600.
    EXPECT_EQ(600, s.Skip(100));
    EXPECT_EQ(100, s.GetSize()) << "an input stream never grows";
}

TEST_P(InputStreams, BadArgumentsFailWithoutMoving)
{
    IInputStream& s = Stream();
    std::uint8_t buffer[8] = {0};
    ASSERT_EQ(0, s.SetPosition(20));
    EXPECT_EQ(-EINVAL, ReadVia(s, buffer, -1));
    EXPECT_EQ(-EINVAL, ReadVia(s, nullptr, 4));
    // A zero count is a valid request that reads nothing, not an error like the two calls above.
    EXPECT_EQ(0, ReadVia(s, buffer, 0));
    EXPECT_EQ(-EINVAL, s.Skip(-1));
    EXPECT_EQ(-EINVAL, s.SetPosition(-1));
    // Skipping nothing returns the current position, which makes it a way to ask for it.
    EXPECT_EQ(20, s.Skip(0)) << "none of the failures moved the position";
    ASSERT_EQ(1, ReadVia(s, buffer, 1));
    EXPECT_EQ(21, buffer[0]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InputStreams, ::testing::Values("memory", "file"));

// The same sequence of writes on a memory and a file stream must leave the
// same bytes.
TEST(OutputStreams, MemoryAndFileAgreeOnWritesGapsAndSizes)
{
    TempDir dir;
    MemoryOutputStream memory;
    std::vector<std::uint8_t> fromFile;
    const std::vector<std::uint8_t> data = Bytes(20);
    // The steps build on each other: each starts from the position and size the one before left
    // behind, so their order matters.
    std::vector<std::function<void(IOutputStream&)>> steps = {
        [&](IOutputStream& s) { EXPECT_EQ(20, static_cast<IWritable&>(s).Write(data.data(), 20)); },
        [&](IOutputStream& s) {
            // Overwrite in the middle: the size stays.
            EXPECT_EQ(0, s.SetPosition(5));
            // The source starts at offset 17, so the values 18, 19 and 20 land at offsets 5 to 7
            // and the position ends at 8.
            EXPECT_EQ(3, static_cast<IWritable&>(s).Write(data.data() + 17, 3));
            EXPECT_EQ(20, s.GetSize());
        },
        [&](IOutputStream& s) {
            // A write past the end leaves zeros in the gap.
            EXPECT_EQ(30, s.Skip(22));
            // The position went from 8 to 30 while the size was still 20, so this write leaves
            // offsets 20 to 29 as the gap and ends at 32.
            EXPECT_EQ(2, static_cast<IWritable&>(s).Write(data.data(), 2));
            EXPECT_EQ(32, s.GetSize());
        },
        [&](IOutputStream& s) {
            EXPECT_EQ(0, s.SetSize(40));
            EXPECT_EQ(40, s.GetSize());
            EXPECT_EQ(32, s.Skip(0)) << "SetSize does not move the position";
        },
        [&](IOutputStream& s) {
            // Cuts the 40 bytes back to 35, which keeps three of the zeros that growing added
            // after offset 31. The rejected calls that follow must not change this size.
            EXPECT_EQ(0, s.SetSize(35));
            EXPECT_EQ(-EINVAL, s.SetSize(-1));
            EXPECT_EQ(-EINVAL, s.Skip(-1));
            EXPECT_EQ(-EINVAL, s.SetPosition(-3));
            EXPECT_EQ(-EINVAL, static_cast<IWritable&>(s).Write(nullptr, 3));
            EXPECT_EQ(35, s.GetSize());
        },
    };
    {
        // The inner scope destroys the file stream before the file is read back, so everything
        // written has reached the file by then.
        FileOutputStream file(dir.File("out.bin"));
        for (auto& step : steps) {
            step(memory);
            step(file);
        }
    }
    fromFile = media_fixtures::ReadFileBytes(dir.File("out.bin"));

    // The expected bytes are put together by hand, not taken from either stream, so a mistake
    // shared by both would still show.
    std::vector<std::uint8_t> expected = data;
    expected[5] = 18;
    expected[6] = 19;
    expected[7] = 20;
    expected.resize(30, 0);
    expected.push_back(1);
    expected.push_back(2);
    expected.resize(35, 0);
    EXPECT_EQ(expected, memory.GetData());
    EXPECT_EQ(expected, fromFile);
}

TEST(FileStreams, OpenFailuresThrowIOExceptionNamingThePath)
{
    TempDir dir;
    // The parent directory does not exist either. With only the file missing, the output stream
    // could simply create it and would not fail.
    const std::string missing = dir.File("missing/none.bin");
    for (int kind = 0; kind < 2; ++kind) {
        try {
            if (kind == 0) {
                FileInputStream in(missing);
            } else {
                FileOutputStream out(missing);
            }
            // Reached only when the constructor returned normally.
            ADD_FAILURE() << "no exception for " << missing;
        } catch (const Core::IOException& e) {
            const std::string* description = boost::get_error_info<TagDescription>(e);
            ASSERT_NE(nullptr, description);
            EXPECT_NE(std::string::npos, description->find(missing)) << *description;
            EXPECT_NE(nullptr, boost::get_error_info<TagCallStack>(e));
        }
    }
}

TEST(FileStreams, ASystemReadErrorComesBackAsNegativeErrno)
{
    TempDir dir;
    // A directory opens for reading, but reading it fails with EISDIR.
    FileInputStream stream(dir.Path());
    std::uint8_t buffer[16];
    EXPECT_EQ(-EISDIR, ReadVia(stream, buffer, sizeof buffer));
    EXPECT_EQ(0, stream.GetPosition());
}

TEST(FaultyInputStream, FailsOverItsRangeOnly)
{
    // The bad range includes 40 and excludes 60: offset 59 fails and offset 60 reads again.
    FaultyInputStream s(std::unique_ptr<IInputStream>(new MemoryInputStream(Bytes(100))), 40, 60);
    std::uint8_t buffer[100] = {0};
    EXPECT_EQ(100, s.GetSize());

    EXPECT_EQ(40, ReadVia(s, buffer, 100)) << "stops short at the bad range";
    EXPECT_EQ(40, buffer[39]);
    EXPECT_EQ(-EIO, ReadVia(s, buffer, 10));
    EXPECT_EQ(-EIO, ReadVia(s, buffer, 10));
    // Only reads that returned the error count. The short read that stopped at 40 delivered data
    // and is not among them.
    EXPECT_EQ(2, s.GetFailedReads());
    EXPECT_EQ(40, s.Skip(0)) << "a failed read does not move";

    EXPECT_EQ(59, s.Skip(19));
    EXPECT_EQ(-EIO, ReadVia(s, buffer, 1)) << "the last bad byte";
    EXPECT_EQ(0, s.SetPosition(60));
    // From 60 to the end there are 40 good bytes, the first with the value 61.
    EXPECT_EQ(40, ReadVia(s, buffer, 100));
    EXPECT_EQ(61, buffer[0]);
    EXPECT_EQ(0, ReadVia(s, buffer, 100));
    EXPECT_EQ(0, ReadVia(s, buffer, 0));
    // The two failures at 40 and the one at 59; reads at the end of the stream and reads of zero
    // bytes add nothing.
    EXPECT_EQ(3, s.GetFailedReads());
}

TEST(FaultyInputStream, UsesTheGivenErrorAndStartsWhereTheInnerStreamStands)
{
    std::unique_ptr<IInputStream> inner(new MemoryInputStream(Bytes(100)));
    // The inner stream is moved before it is handed over, so the wrapper has to take over position
    // 50 instead of starting at 0.
    ASSERT_EQ(0, inner->SetPosition(50));
    // The range covers the single byte at 50, and the error is passed already negated, just as
    // Read returns it.
    FaultyInputStream s(std::move(inner), 50, 51, -ENXIO);
    std::uint8_t buffer[4];
    EXPECT_EQ(-ENXIO, ReadVia(s, buffer, 4));
    // The failed read stayed at 50, so skipping 2 gives 52, past the bad byte, and the next value
    // is 53.
    EXPECT_EQ(52, s.Skip(2));
    ASSERT_EQ(4, ReadVia(s, buffer, 4));
    EXPECT_EQ(53, buffer[0]);
}

}  // namespace

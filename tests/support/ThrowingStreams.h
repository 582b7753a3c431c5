// SPDX-License-Identifier: MIT
#pragma once

// Framework streams over memory whose chosen operation throws, as a stream
// that runs out of memory or breaks a precondition would.

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fnd/IO/MemoryStream.h"
#include "Fnd/IO/Stream.h"

namespace throwing_streams {

/// The stream operations that can be made to throw.
enum class Op { Read, Write, GetSize, SetSize, Skip, SetPosition };

inline const char* Name(Op op)
{
    switch (op) {
    case Op::Read:
        return "Read";
    case Op::Write:
        return "Write";
    case Op::GetSize:
        return "GetSize";
    case Op::SetSize:
        return "SetSize";
    case Op::Skip:
        return "Skip";
    default:
        return "SetPosition";
    }
}

/// What a stream throws: std::bad_alloc, or an exception of its own that
/// says which stream threw it.
enum class Kind { BadAlloc, OwnError };

struct StreamBroke : std::runtime_error {
    explicit StreamBroke(int id) : std::runtime_error("stream " + std::to_string(id) + " broke"), id(id) {}
    int id;
};

/// When and how a stream throws: its `op` throws from call number `after`
/// on (0: the first call); a Read throws once `fromByte` is reached.
struct Plan {
    Op op = Op::Read;
    Kind kind = Kind::OwnError;
    int after = 0;
    std::int64_t fromByte = 0;
    int id = 1;
    /// Only the first planned call throws; later ones work again.
    bool once = false;
};

class Thrower {
public:
    explicit Thrower(Plan plan) : m_plan(plan) {}
    int Calls() const { return m_calls; }
    int Throws() const { return m_throws; }
    // Counts a call of `op`; throws when the plan says so.
    void Call(Op op, std::int64_t position = 0) const
    {
        if (op != m_plan.op) return;
        if (op == Op::Read && position < m_plan.fromByte) return;
        if (m_calls++ < m_plan.after) return;
        if (m_plan.once && m_throws > 0) return;
        ++m_throws;
        if (m_plan.kind == Kind::BadAlloc) throw std::bad_alloc();
        throw StreamBroke(m_plan.id);
    }

private:
    Plan m_plan;
    mutable int m_calls = 0;
    mutable int m_throws = 0;
};

class ThrowingInput : public Kelbrin::IInputStream, public Thrower {
public:
    ThrowingInput(std::vector<std::uint8_t> bytes, Plan plan) : Thrower(plan), m_inner(std::move(bytes)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        Call(Op::Read, m_inner.GetPosition() + count);
        return static_cast<Kelbrin::IReadable&>(m_inner).Read(buffer, count);
    }
    std::int64_t GetSize() const override
    {
        Call(Op::GetSize);
        return m_inner.GetSize();
    }
    std::int64_t Skip(std::int64_t offset) override
    {
        Call(Op::Skip);
        return m_inner.Skip(offset);
    }
    int SetPosition(std::int64_t position) override
    {
        Call(Op::SetPosition);
        return m_inner.SetPosition(position);
    }

private:
    Kelbrin::MemoryInputStream m_inner;
};

class ThrowingOutput : public Kelbrin::IOutputStream, public Thrower {
public:
    explicit ThrowingOutput(Plan plan) : Thrower(plan) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        Call(Op::Write);
        return static_cast<Kelbrin::IWritable&>(m_inner).Write(buffer, count);
    }
    std::int64_t GetSize() const override
    {
        Call(Op::GetSize);
        return m_inner.GetSize();
    }
    int SetSize(std::int64_t size) override
    {
        Call(Op::SetSize);
        return m_inner.SetSize(size);
    }
    std::int64_t Skip(std::int64_t offset) override
    {
        Call(Op::Skip);
        return m_inner.Skip(offset);
    }
    int SetPosition(std::int64_t position) override
    {
        Call(Op::SetPosition);
        return m_inner.SetPosition(position);
    }
    const Kelbrin::MemoryOutputStream& Inner() const { return m_inner; }

private:
    Kelbrin::MemoryOutputStream m_inner;
};

}  // namespace throwing_streams

// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// The framework's exception family. Header-only: every library that throws
/// these carries its own copy of the code, and exports the type information so
/// that catch clauses in other libraries match.
/// @ingroup framework

#include <boost/assert/source_location.hpp>
#include <boost/current_function.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Fnd/Exception/CallStack.h"
#include "Fnd/Visibility.h"

namespace Kelbrin {

/// Human-readable description; attached on every throw of the family.
typedef boost::error_info<struct TagDescription_, std::string> TagDescription;
/// Call stack text from GetCallStack(); attached by AddStack.
typedef boost::error_info<struct TagCallStack_, std::string> TagCallStack;

/// Root of the family. what() is std::exception's generic text; read the
/// description through TagDescription.
class KELBRIN_EXPORT Exception : public virtual std::exception, public virtual boost::exception {
public:
    ~Exception() noexcept override {}
};

namespace Conf {
class KELBRIN_EXPORT ConfException : public virtual Kelbrin::Exception {
public:
    ~ConfException() noexcept override {}
};
/// A codec or format that the configuration model does not know.
class KELBRIN_EXPORT FormatException : public virtual ConfException {
public:
    ~FormatException() noexcept override {}
};
}  // namespace Conf

namespace Core {
class KELBRIN_EXPORT CoreException : public virtual Kelbrin::Exception {
public:
    ~CoreException() noexcept override {}
};

/// An allocation failed; carries the requested size (TagBlockSize) and, for
/// frames, the frame width (TagFrameWidth).
class KELBRIN_EXPORT MemoryException : public virtual CoreException {
public:
    struct TagBlockSize_;
    struct TagFrameWidth_;
    typedef boost::error_info<TagBlockSize_, std::uint64_t> TagBlockSize;
    typedef boost::error_info<TagFrameWidth_, std::int32_t> TagFrameWidth;

    MemoryException(const std::string& description, std::uint64_t blockSize)
    {
        *this << TagDescription(description) << TagBlockSize(blockSize);
    }
    ~MemoryException() noexcept override {}
};

class KELBRIN_EXPORT IOException : public virtual CoreException {
public:
    ~IOException() noexcept override {}
};

/// A caller passed an argument the operation cannot take (a size out of
/// range); nothing was done. Not an IOException: no I/O was tried.
class KELBRIN_EXPORT ArgumentException : public virtual CoreException {
public:
    ~ArgumentException() noexcept override {}
};
}  // namespace Core

namespace Proc {
/// Framework codec text identifier of the codec concerned.
typedef boost::error_info<struct TagCodecID_, std::string> TagCodecID;

class KELBRIN_EXPORT ProcException : public virtual Kelbrin::Exception {
public:
    ~ProcException() noexcept override {}
};
class KELBRIN_EXPORT EncoderException : public virtual ProcException {
public:
    ~EncoderException() noexcept override {}
};
class KELBRIN_EXPORT ParserException : public virtual ProcException {
public:
    ~ParserException() noexcept override {}
};
class KELBRIN_EXPORT FilterException : public virtual ProcException {
public:
    ~FilterException() noexcept override {}
};
}  // namespace Proc

/// Attaches the current call stack to a family exception and returns the
/// same object.
template <class E>
typename std::enable_if<std::is_base_of<Exception, E>::value, const E&>::type AddStack(const E& e)
{
    return e << TagCallStack(GetCallStack());
}

/// Standard errors carry no tags: returns a copy whose message is the old
/// message, a line feed and the call stack.
template <class E>
typename std::enable_if<!std::is_base_of<Exception, E>::value && (std::is_base_of<std::logic_error, E>::value ||
                                                                  std::is_base_of<std::runtime_error, E>::value),
                        E>::type
AddStack(const E& e)
{
    return E(std::string(e.what()) + "\n" + GetCallStack());
}

/// Attaches the stack and throws boost::wrapexcept<E> recording `where`
/// (pass BOOST_CURRENT_LOCATION at the throw statement).
template <class E>
[[noreturn]] void ThrowWithStack(const E& e, const boost::source_location& where)
{
    boost::throw_exception(AddStack(e), where);
}

}  // namespace Kelbrin

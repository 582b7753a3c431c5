// SPDX-License-Identifier: MIT
// The exception family is header-only; naming each class's type information
// here makes the library export it, so that catch clauses in other libraries
// match what this library throws.

#include <typeinfo>

#include "Fnd/Exception/Exception.h"

namespace {

__attribute__((used)) const std::type_info* const kFamilyTypes[] = {
    &typeid(Kelbrin::Exception),
    &typeid(Kelbrin::Conf::ConfException),
    &typeid(Kelbrin::Conf::FormatException),
    &typeid(Kelbrin::Core::CoreException),
    &typeid(Kelbrin::Core::MemoryException),
    &typeid(Kelbrin::Core::IOException),
    &typeid(Kelbrin::Core::ArgumentException),
    &typeid(Kelbrin::Proc::ProcException),
    &typeid(Kelbrin::Proc::EncoderException),
    &typeid(Kelbrin::Proc::ParserException),
    &typeid(Kelbrin::Proc::FilterException),
};

}  // namespace

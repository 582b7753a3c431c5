// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Settings trees: named, typed values with children.
/// @ingroup framework

#include <cstdint>
#include <string>
#include <vector>

#include "Fnd/Visibility.h"

namespace Kelbrin {
namespace Core {

/// A settings tree node: a name and a typed value, or children.
///
/// Reading a value of another kind, a child index out of range or a missing
/// key throws Kelbrin::Core::CoreException with a TagDescription naming the
/// node and key. Not synchronised: one writer or any number of readers.
class KELBRIN_EXPORT Property {
public:
    enum Kind : int {
        KIND_NONE = 0,
        KIND_BOOL = 1,
        KIND_DOUBLE = 2,
        KIND_INT64 = 3,
        KIND_STRING = 4,
        KIND_NODE = 6,
    };

    /// An empty node (kind 6, no children).
    explicit Property(std::string name = std::string());
    /// A node of a given kind with a default value; kinds outside the
    /// enumeration are kept and have no value.
    Property(std::string name, Kind kind);
    Property(std::string name, bool value);
    Property(std::string name, double value);
    Property(std::string name, std::int64_t value);
    Property(std::string name, int value);
    Property(std::string name, std::string value);
    Property(std::string name, const char* value);

    const std::string& GetName() const { return m_name; }
    int GetKind() const { return m_kind; }

    bool GetBool() const;
    double GetDouble() const;
    std::int64_t GetInt64() const;
    const std::string& GetString() const;

    /// Number of children (0 for a leaf).
    std::size_t Count() const { return m_children.size(); }
    const Property& operator[](std::size_t index) const;
    Property& operator[](std::size_t index);

    /// The first child named `key`; throws when there is none. The only key
    /// overload: one taking const char* would make p[0] ambiguous.
    const Property& operator[](const std::string& key) const;
    bool ChildExists(const std::string& key) const;

    /// Appends a child (the node becomes kind 6) and returns it.
    Property& Add(Property child);
    /// Replaces the first child with the child's name, or appends it.
    Property& Set(Property child);

private:
    const Property* Find(const std::string& key) const;
    [[noreturn]] void Fail(const std::string& what) const;

    std::string m_name;
    int m_kind;
    bool m_bool = false;
    double m_double = 0.0;
    std::int64_t m_int = 0;
    std::string m_string;
    std::vector<Property> m_children;
};

}  // namespace Core
}  // namespace Kelbrin

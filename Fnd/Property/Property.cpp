// SPDX-License-Identifier: MIT
#include "Fnd/Property/Property.h"

#include <utility>

#include "Fnd/Exception/Exception.h"

namespace Kelbrin {
namespace Core {

// Builds and reads a tree of named settings, where each node has a kind tag that says which of its
// value fields counts. Getters compare the tag and go through Fail on a mismatch, without
// converting between kinds. Children are stored by value in insertion order and searched linearly
// by name, so the first of several equal names wins. Add and Set build the tree, and both take the
// child by value and move it in.
Property::Property(std::string name) : m_name(std::move(name)), m_kind(KIND_NODE) {}
Property::Property(std::string name, Kind kind) : m_name(std::move(name)), m_kind(kind) {}
Property::Property(std::string name, bool value) : m_name(std::move(name)), m_kind(KIND_BOOL), m_bool(value) {}
Property::Property(std::string name, double value) : m_name(std::move(name)), m_kind(KIND_DOUBLE), m_double(value) {}
Property::Property(std::string name, std::int64_t value) : m_name(std::move(name)), m_kind(KIND_INT64), m_int(value) {}
Property::Property(std::string name, int value) : Property(std::move(name), static_cast<std::int64_t>(value)) {}
Property::Property(std::string name, std::string value)
    : m_name(std::move(name)), m_kind(KIND_STRING), m_string(std::move(value))
{
}
// Without this overload a string literal would pick the bool constructor, since pointer to bool is
// a built-in conversion and beats the one to std::string. The pointer must not be null.
Property::Property(std::string name, const char* value) : Property(std::move(name), std::string(value)) {}

void Property::Fail(const std::string& what) const
{
    ThrowWithStack(CoreException() << TagDescription("Property '" + m_name + "': " + what), BOOST_CURRENT_LOCATION);
}

bool Property::GetBool() const
{
    if (m_kind != KIND_BOOL) Fail("not a boolean");
    return m_bool;
}

double Property::GetDouble() const
{
    // Integers are not widened: a node built from the int 3 has KIND_INT64, so reading it here
    // throws.
    if (m_kind != KIND_DOUBLE) Fail("not a floating-point value");
    return m_double;
}

std::int64_t Property::GetInt64() const
{
    if (m_kind != KIND_INT64) Fail("not an integer");
    return m_int;
}

const std::string& Property::GetString() const
{
    if (m_kind != KIND_STRING) Fail("not a string");
    return m_string;
}

const Property& Property::operator[](std::size_t index) const
{
    if (index >= m_children.size()) Fail("child index " + std::to_string(index) + " out of range");
    return m_children[index];
}

Property& Property::operator[](std::size_t index)
{
    if (index >= m_children.size()) Fail("child index " + std::to_string(index) + " out of range");
    return m_children[index];
}

const Property* Property::Find(const std::string& key) const
{
    for (const Property& child : m_children) {
        if (child.m_name == key) return &child;
    }
    return nullptr;
}

const Property& Property::operator[](const std::string& key) const
{
    const Property* child = Find(key);
    // Fail does not return, so the dereference below is reached only with a child that was found.
    if (!child) Fail("no child named '" + key + "'");
    return *child;
}

bool Property::ChildExists(const std::string& key) const
{
    return Find(key) != nullptr;
}

Property& Property::Add(Property child)
{
    // A node that held a value turns into a parent: the old value stays in its field, but the
    // getters now refuse it.
    m_kind = KIND_NODE;
    m_children.push_back(std::move(child));
    // The reference lasts only until the next append, which may reallocate the vector and move the
    // children.
    return m_children.back();
}

Property& Property::Set(Property child)
{
    for (Property& existing : m_children) {
        if (existing.m_name == child.m_name) {
            // The whole subtree is replaced, not merged. The parent's kind needs no change,
            // because it became KIND_NODE when its first child was added.
            existing = std::move(child);
            return existing;
        }
    }
    return Add(std::move(child));
}

}  // namespace Core
}  // namespace Kelbrin

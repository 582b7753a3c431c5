// SPDX-License-Identifier: MIT
// The settings tree stand-in: values, children and the errors callers rely on.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ExceptionFacts.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/Property/Property.h"

using Kelbrin::Core::Property;

// Builds small trees of named, typed values and reads them back by key, by position and through
// const references. Children are added first, then looked up, replaced or assigned over, and the
// last test pins the exact text of the errors for failed lookups and reads of the wrong type.
TEST(Property, TypedValuesAndChildren)
{
    Property root("root");
    root.Add(Property("flag", true));
    root.Add(Property("ratio", 0.75));
    root.Add(Property("count", std::int64_t(-12)));
    root.Add(Property("name", "x264"));
    // Add returns a reference to the child stored in the tree, so depth lands inside root and not
    // in the temporary.
    Property& inner = root.Add(Property("inner"));
    inner.Add(Property("depth", 2));

    EXPECT_EQ(Property::KIND_NODE, root.GetKind());
    // Only direct children count: depth belongs to inner. ChildExists likewise does not search
    // deeper.
    EXPECT_EQ(5u, root.Count());
    EXPECT_TRUE(root["flag"].GetBool());
    EXPECT_DOUBLE_EQ(0.75, root["ratio"].GetDouble());
    EXPECT_EQ(-12, root["count"].GetInt64());
    EXPECT_EQ("x264", root["name"].GetString());
    EXPECT_EQ(2, root["inner"]["depth"].GetInt64());
    EXPECT_EQ("ratio", root[1].GetName());
    EXPECT_TRUE(root.ChildExists("inner"));
    EXPECT_FALSE(root.ChildExists("depth"));

    // Set replaces the child of the same name, so the count stays at 5.
    root.Set(Property("count", std::int64_t(7)));
    EXPECT_EQ(5u, root.Count());
    EXPECT_EQ(7, root["count"].GetInt64());
}

// The literal 0 is an index: it must not compete with the key overloads.
TEST(Property, LiteralZeroIsTheFirstChild)
{
    Property root("root");
    root.Add(Property("first", 1));
    root.Add(Property("second", 2));
    const Property& view = root;
    EXPECT_EQ("first", root[0].GetName());
    EXPECT_EQ("first", view[0].GetName());
    // Assigning through the index replaces the name along with the value, so the child is then
    // found as "renamed".
    root[0] = Property("renamed", 3);
    EXPECT_EQ(3, view["renamed"].GetInt64());
    const char* key = "second";
    EXPECT_EQ(2, view[key].GetInt64());
    EXPECT_EQ(2, view[std::string(key)].GetInt64());
}

TEST(Property, MissingKeyWrongKindAndBadIndexThrowCoreException)
{
    Property root("codec");
    root.Add(Property("bitrate", 128000));
    const Property& view = root;

    const auto description = [](const std::function<void()>& f) {
        const test_support::ExceptionFacts thrown = test_support::Catch<Kelbrin::Core::CoreException>(f);
        // The placeholder matches no expected message, so a call that throws nothing fails with
        // readable text.
        return thrown.thrown ? thrown.description : std::string("<nothing thrown>");
    };
    EXPECT_EQ("Property 'codec': no child named 'width'", description([&] { view["width"]; }));
    EXPECT_EQ("Property 'bitrate': not a string", description([&] { view["bitrate"].GetString(); }));
    EXPECT_EQ("Property 'codec': child index 3 out of range", description([&] { view[3]; }));
    EXPECT_EQ("Property 'x': not a boolean", description([] { Property("x", Property::Kind(5)).GetBool(); }));
}

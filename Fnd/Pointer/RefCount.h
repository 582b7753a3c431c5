// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Intrusive reference counting of framework objects, held by boost::intrusive_ptr (SP).
/// @ingroup framework

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>

#include "Fnd/Visibility.h"

namespace Kelbrin {

/// Base of every reference-counted framework object.
class KELBRIN_EXPORT IRefCountable {
public:
    virtual void AddRef() const = 0;
    /// Drops one reference; the object deletes itself when none is left.
    virtual void Release() const = 0;

protected:
    virtual ~IRefCountable();
};

KELBRIN_EXPORT void intrusive_ptr_add_ref(const IRefCountable* p);
KELBRIN_EXPORT void intrusive_ptr_release(const IRefCountable* p);

/// Thread-safe counter. Both operations return the count after the change.
class KELBRIN_EXPORT RefCountImpl {
public:
    RefCountImpl() = default;
    RefCountImpl(const RefCountImpl&) = delete;
    RefCountImpl& operator=(const RefCountImpl&) = delete;

    long AddRefImpl();
    long ReleaseImpl();
    long Count() const;

private:
    std::atomic<long> m_count{0};
};

/// Implements the counting of IRefCountable for a concrete class:
/// `class Foo : public IFoo, public RefCounted {}` with IFoo deriving
/// virtually from IRefCountable.
class KELBRIN_EXPORT RefCounted : public virtual IRefCountable {
public:
    void AddRef() const override;
    void Release() const override;

protected:
    RefCounted() = default;
    ~RefCounted() override;

private:
    mutable RefCountImpl m_refs;
};

}  // namespace Kelbrin

/// The framework's owning pointer.
template <class T>
using SP = boost::intrusive_ptr<T>;

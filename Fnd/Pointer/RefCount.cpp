// SPDX-License-Identifier: MIT
#include "Fnd/Pointer/RefCount.h"

namespace Kelbrin {

IRefCountable::~IRefCountable() = default;

void intrusive_ptr_add_ref(const IRefCountable* p)
{
    p->AddRef();
}

void intrusive_ptr_release(const IRefCountable* p)
{
    p->Release();
}

long RefCountImpl::AddRefImpl()
{
    return m_count.fetch_add(1, std::memory_order_relaxed) + 1;
}

long RefCountImpl::ReleaseImpl()
{
    // acq_rel: the thread that reaches zero must see every write made
    // through other references before it destroys the object.
    return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

long RefCountImpl::Count() const
{
    return m_count.load(std::memory_order_acquire);
}

RefCounted::~RefCounted() = default;

void RefCounted::AddRef() const
{
    m_refs.AddRefImpl();
}

void RefCounted::Release() const
{
    if (m_refs.ReleaseImpl() == 0) {
        delete this;
    }
}

}  // namespace Kelbrin

// IUnknown written once for the test camera's COM objects: a class lists the
// interfaces it answers to and says, in find(), which of its bases each IID
// is; the base counts references (or hands them to an owner, for a pin that
// lives and dies with its filter) and answers QueryInterface.
#pragma once

#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
#include <windows.h>

#include <unknwn.h>

#include <atomic>

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
public:
    // With an owner, every reference is the owner's.
    explicit ComObject(IUnknown* owner = nullptr) : owner_(owner) {}
    virtual ~ComObject() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = static_cast<Derived*>(this)->find(iid);
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_ != nullptr ? owner_->AddRef() : ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        if (owner_ != nullptr) {
            return owner_->Release();
        }
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    IUnknown* owner_;
    std::atomic<ULONG> references_{1};
};

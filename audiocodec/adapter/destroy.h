// Destruction of a coder of the adapter layer: every coder carries CDestroy as its second base, and its owner
// destroys it through Release, whatever library sits below.
#pragma once

namespace audiocodec {

class IDestroy {
public:
    // Destroys the object (the deleting destructor); it does not close a coder first.
    virtual void Release() = 0;
    virtual ~IDestroy() = default;
};

class CDestroy : public IDestroy {
public:
    void Release() override { delete this; }
};

} // namespace audiocodec

// Making a node of the product graph without throwing: null without memory or for a node whose construction
// failed.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "comp/libKXEng/graph/parser_base.h"

template <class T>
std::unique_ptr<T> KeepNode(T* p)
{
    std::unique_ptr<T> pNode(p);
    if (pNode && pNode->GetConstructResult() != RES_OK) pNode.reset();
    return pNode;
}

template <class T, class... Args>
std::unique_ptr<T> MakeNode(Args&&... args)
{
    return KeepNode(new (std::nothrow) T(std::forward<Args>(args)...));
}

#include "comp/libKXEng/topo/kx_node_factory.h"

// The engine core holds none of these node classes yet: every entry stays empty, so node creation stops at the
// mixer and every Init reports 0x80000000 until the node libraries are wired in here.
const KXNodeFactory& DefaultKXNodeFactory()
{
    static const KXNodeFactory factory;
    return factory;
}

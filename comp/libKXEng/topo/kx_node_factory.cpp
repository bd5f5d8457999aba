#include "comp/libKXEng/topo/kx_node_factory.h"

// The device registries and the recorder are not part of the engine yet: every entry stays empty, so node
// creation finds no capture device and every Init reports 0x80010000 until they are wired in here.
const KXNodeFactory& DefaultKXNodeFactory()
{
    static const KXNodeFactory factory;
    return factory;
}

#include "nvXMLBase.h"

// Out of line, so that the interface's vtable is emitted once, here.
TXMLBase::~TXMLBase() = default;

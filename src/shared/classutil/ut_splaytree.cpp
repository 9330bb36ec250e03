#include "ut_splaytree.h"

// The integer and pointer sets are compiled once here.
template class UTSplayTree<int>;
template class UTSplayTree<void*>;

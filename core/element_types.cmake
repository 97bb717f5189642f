# Every element type, one name a line, in the order the lab runs and prints
# them. A name NAME is the definition NAME_element in core/element_types.hpp;
# every C++ target gets the list as KURABE_ELEMENT_TYPES.
set(KURABE_ELEMENT_TYPES
    small
    large
    pointer
    double
    uint32
    uint64
    string
    int64
    pair64
)

// kurabe-lab-options: checks a command line of the lab program of this
// build's variant without running it, so that a mistake shows before the
// lab's long build. Exits 0 when the lab would take it, or 2 after the very
// line the lab prints for it.

#include "lab/command_line.hpp"

int main(int argc, char** argv) {
    lab_options options;
    return read_lab_command_line(argc, argv, lab_table_names(), options) ? 0 : 2;
}

"""A run of programs: one pipeline, fed by the report programs or the lab
programs, with its progress display and the starting of each program."""

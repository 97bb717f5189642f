"""How a lab cell ended, as the lab programs name it in a row's `status`
(each variant's manifest lists the names its lab program writes), and the
groups of them the runner acts on."""

OK = "ok"
FAILED = "failed"
SKIPPED = "skipped"
NOT_APPLICABLE = "not applicable"
NO_MEMORY = "not enough memory"
CRASHED = "crashed"
TIMED_OUT = "timed out"

# In the order the lab programs declare them.
ALL = (OK, FAILED, SKIPPED, NOT_APPLICABLE, NO_MEMORY, CRASHED, TIMED_OUT)

# The check of a result that is right.
PASSED = "passed"

# The cell's sort started, whether or not the result passed, and whether or
# not the sort ended.
RAN = (OK, FAILED, CRASHED, TIMED_OUT)

# What the plan decided before anything was sorted: counted, not failed,
# and the same in every round.
PLANNED = (SKIPPED, NOT_APPLICABLE)

# What makes a run a failure: a wrong result, a sort that crashed or ran
# past the limit of a cell, or a cell that could not be measured for want
# of memory.
FAILURES = (FAILED, CRASHED, TIMED_OUT, NO_MEMORY)

# Failures whose note says what ended the cell: the signal, or the limit.
ENDED_EARLY = (CRASHED, TIMED_OUT)

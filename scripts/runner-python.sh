# shellcheck shell=bash disable=SC2034  # $python is for the script that sources this
# Sourced by the runner's scripts: sets $python to the interpreter to run
# the runner with. scripts/setup installs the runner's packages (SciPy) for
# Debian's own python3, which a pyenv or virtualenv python3 earlier on the
# PATH does not see; KURABE_PYTHON overrides the choice.
if [ -n "${KURABE_PYTHON:-}" ]; then
    python="$KURABE_PYTHON"
elif [ -x /usr/bin/python3 ]; then
    python=/usr/bin/python3
else
    python=python3
fi

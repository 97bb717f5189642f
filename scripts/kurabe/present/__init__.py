"""What the runner shows: the closing summary, the charts drawn by gnuplot
and report.html."""

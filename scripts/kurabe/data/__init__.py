"""What the runner reads and keeps: the build's manifests, what the
programs print, the cells and results files, the statistics, the history
store and the changes it finds."""

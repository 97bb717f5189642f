"""The commands: each parses its command line with the shared parser of
`arguments` and hands the work to the layers below."""

"""The subcommands of `zaviv`. Each module has register(subparsers), which adds its
parser and sets `run` (args -> exit status) as its default; cli.COMMANDS lists them."""

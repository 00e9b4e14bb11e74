"""The subcommands of `zaviv`, one module each. Each module has register(subparsers),
which adds its parser and sets `run` (args -> exit status) as its default.

SUMMARIES lists them, in the order of `zaviv --help`, each with its line there: the
command imports the module of the one subcommand it runs, and lists the others by these
lines alone."""

SUMMARIES = {
    "render": "render animations to PNG, APNG, GIF and a sprite sheet",
    "build": "build animations from sprite sheets and images",
    "info": "show what animation files hold",
    "palette": "convert and show palette files, and change them across a project",
    "gallery": "write a static site that shows every animation",
    "diff": "what differs between two animations, palettes or folders",
    "watch": "render and build back as files are saved",
}

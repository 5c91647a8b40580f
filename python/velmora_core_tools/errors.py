"""The one error type of the tool: a message a user can act on."""


class ToolError(Exception):
    """A failure with a message meant for the user (bad file, bad option,
    missing optional package). The command line prints it without a
    traceback and exits with status 1."""


def missing_package(package, extra, purpose):
    """The error for an optional dependency that is not installed."""
    return ToolError(
        f"{purpose} needs the '{package}' package, which is not installed: "
        f"pip install 'velmora_core[{extra}]' (or: pip install {package})"
    )

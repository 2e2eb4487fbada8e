"""The exception a failed build raises."""


class BuildError(RuntimeError):
    """A table could not be built from the keys given. The message says why; the table (if
    there was one) still holds what it held before and can be built again."""

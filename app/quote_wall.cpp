// The quote wall.

// Placeholder until the bitmap services land.

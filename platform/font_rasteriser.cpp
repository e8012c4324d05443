// Placeholder until the rasteriser lands.

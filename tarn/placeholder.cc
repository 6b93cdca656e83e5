// Placeholder until the object-file library core lands.

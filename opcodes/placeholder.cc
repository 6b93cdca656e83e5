// Placeholder until the PowerPC tables land.

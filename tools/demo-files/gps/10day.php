10-day orbit data selected (sample reply).

<html><body><p>2-day orbit data selected (sample page).</p></body></html>

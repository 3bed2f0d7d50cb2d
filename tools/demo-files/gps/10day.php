<html><body><p>10-day orbit data selected (sample page).</p></body></html>

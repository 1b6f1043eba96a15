"""orvanel-farm: orvanel-render spread over the workers of a Dask cluster."""

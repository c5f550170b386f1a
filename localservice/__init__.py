"""Local stand-in for the hosted meeting service: REST, log upload, store lookup, console
pages, IM endpoint, signalling and media router, all on 127.0.0.1."""

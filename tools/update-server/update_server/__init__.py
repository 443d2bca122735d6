"""The sandbox update server: FTP over a served folder tree and the HTTPS packing page."""

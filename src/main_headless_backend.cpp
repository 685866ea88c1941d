// placeholder until the desktop backend lands

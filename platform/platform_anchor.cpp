// Keeps glimvex_platform a real library while its concerns are being added.

@VelmarUpdate.so@Nuovo campo nell'anagrafica della ditta
